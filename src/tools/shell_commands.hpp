#pragma once
// A POSIX shell command line taken apart just far enough to see which programs it runs: its
// simple commands, their words after quote removal, where they write, and how pipes join them.
// Nothing is expanded or run; variables, globs and aliases stay as written.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo::tools {

struct SimpleCommand {
    std::vector<std::string> words;    // quotes removed; redirections left out
    std::vector<std::string> written;  // targets of >, >>, >|, &> and N>
    bool reads_pipe = false;           // stands after a `|`
    bool feeds_pipe = false;           // stands before a `|`
};

// Every simple command of the line: those joined by ; && || | & and newlines, those in
// ( ) subshells, $( ) and backtick substitutions (also inside double quotes), and the script
// given to `sh -c` / `bash -c`. Substitutions come before the command that holds them.
std::vector<SimpleCommand> split_commands(std::string_view line);

// The indexes of `words` that name a program to run: the first word after any NAME=value
// assignments; the word after a wrapper that runs what follows it (sudo, env, nohup, xargs,
// time, nice, ...) and its options; the word after find's -exec. Wrappers are positions too.
std::vector<std::size_t> command_positions(const std::vector<std::string>& words);

// The program a command word names: the part after its last '/'.
std::string_view program_name(std::string_view word);

}  // namespace ruvo::tools
