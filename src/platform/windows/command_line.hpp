#pragma once
// The command line a Windows program is started with. Programs split their own command line:
// most as the C runtime does (CommandLineToArgvW's rules), cmd.exe by rules of its own, so an
// argument vector becomes one text here, quoted the way the program will read it back.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo::platform::win {

// `arg` as the C runtime reads it back as one argument: bare when it holds no blank or quote,
// else in double quotes with the backslashes before a quote (and at the end) doubled.
std::wstring quoted_argument(std::wstring_view arg);

// The program's path (always quoted) and its arguments. For cmd.exe the arguments after /c (or /k)
// are one command text that cmd reads verbatim between the outer quotes that /s strips, so
// they are joined by spaces and left as they stand, and /s is put before /c when missing.
std::wstring command_line_of(const std::filesystem::path& program,
                             const std::vector<std::string>& args);

// True for a batch file (.bat, .cmd), which Windows runs through cmd.exe's parser.
bool is_batch_file(const std::filesystem::path& program);

// What a program printed, as UTF-8: kept as it is when it already is UTF-8 (a sequence cut off
// at the very end included, as a size cap leaves it), else read in `code_page` (the console's,
// which cmd and most console programs write in when their output is a pipe).
std::string console_text(std::string bytes, unsigned code_page);

}  // namespace ruvo::platform::win
