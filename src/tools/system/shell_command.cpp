/*
 * Runs a script in PowerShell, cmd or bash as a child process and turns what comes back into one
 * text or an error. The shell is picked beforehand by choose_shell, which may start a short probe;
 * run_shell_command then wraps the script in the arguments that shell expects, tries the candidate
 * programs in order and sorts the outcome into start failure, timeout, stop, non-zero exit or
 * success. Both PowerShell paths share the same encoder, and finished runs pass through
 * shape_script_output.
 */
#include "tools/system/shell_command.hpp"

#include <optional>
#include <vector>

#include "tools/host_words.hpp"
#include "tools/phrasing.hpp"
#include "util/base64.hpp"
#include "util/path_text.hpp"
#include "util/text.hpp"

namespace ruvo::tools {
namespace {

constexpr const char* kCancelled = "Command was cancelled and its process was KILLED.";

// Needs a well-formed sequence of `len` bytes at `i`, since nothing is checked here. The mask
// keeps the payload bits of the lead byte, and each later byte adds six more: E2 82 AC with len 3
// gives 2, then 130, then 0x20AC.
char32_t decode_valid(std::string_view text, std::size_t i, int len) {
    auto c = static_cast<unsigned char>(text[i]);
    if (len == 1) return c;
    char32_t v = c & (0x7F >> len);
    for (int k = 1; k < len; ++k) v = (v << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return v;
}

// Low byte first, whatever the byte order of the machine: 'A' becomes 41 00.
void put_utf16le(std::string& out, char16_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
}

}  // namespace

std::string first_output_line(std::string_view out, std::string_view err) {
    for (std::string_view stream : {out, err}) {
        for (std::string_view line : lines_of(stream)) {
            // Only the line found is made valid UTF-8, not the whole output again.
            const std::string text = util::to_valid_utf8(util::trim(line));
            // The view points into `text`, so the converted line has to be a named string that
            // outlives it.
            const std::string_view t = util::trim(text);
            if (!t.empty()) return std::string(t);
        }
    }
    return {};
}

std::string encode_powershell_command(std::string_view script) {
    std::string utf16;
    // Two output bytes per input byte is enough: one to three bytes become one unit, and four
    // bytes become two units.
    utf16.reserve(script.size() * 2);
    for (std::size_t i = 0; i < script.size();) {
        // A positive length is a valid sequence. Otherwise its negation is the number of bytes to
        // skip, and a single U+FFFD stands for all of them. The loop relies on the length not
        // being zero, or `i` would stop moving.
        int len = util::utf8_sequence_at(script, i);
        char32_t cp = 0xFFFD;
        if (len > 0) {
            cp = decode_valid(script, i, len);
            i += static_cast<std::size_t>(len);
        } else {
            i += static_cast<std::size_t>(-len);
        }
        // Code points above U+FFFF need a surrogate pair. U+1F600 less 0x10000 is 0xF600; its
        // upper ten bits give D83D and its lower ten DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put_utf16le(utf16, static_cast<char16_t>(0xD800 + (cp >> 10)));
            put_utf16le(utf16, static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            put_utf16le(utf16, static_cast<char16_t>(cp));
        }
    }
    return util::base64_encode(utf16);
}

std::string shape_script_output(std::string_view out, std::string_view err, int exit_code) {
    std::string text;
    // The trimmed views below point into these two strings, so both must live until the text is
    // put together.
    const std::string out_text = util::to_valid_utf8(out);
    const std::string err_text = util::to_valid_utf8(err);
    auto out_trimmed = util::trim(out_text);
    auto err_trimmed = util::trim(err_text);
    text.append(out_trimmed);
    if (!err_trimmed.empty()) {
        // The marker only separates the two streams; stderr on its own is returned without it.
        if (!text.empty()) text += "\n[stderr]\n";
        text.append(err_trimmed);
    }
    // Output of nothing but whitespace counts as none, because both streams were trimmed first.
    if (text.empty()) text = "(no output, exit code " + std::to_string(exit_code) + ")";
    // The limit covers the joined text, marker included, not each stream by itself.
    return util::take_chars(text, kScriptOutputChars);
}

namespace {

constexpr std::string_view kProbeMarker = "ruvo-shell-probe-7f3a";

// PowerShell that starts, runs a command and prints its result within a short limit.
bool powershell_answers(platform::ProcessRunner& runner, const std::filesystem::path& program) {
    platform::ProcessSpec spec;
    spec.program = util::utf8_of(program);
    spec.args = {"-NoProfile", "-NonInteractive", "-EncodedCommand",
                 encode_powershell_command("Write-Output '" + std::string(kProbeMarker) + "'")};
    // Bounds how long a hanging program can hold up choose_shell, which may probe two of them in
    // turn.
    spec.timeout = std::chrono::seconds(15);
    spec.max_output_bytes = 4096;
    auto ran = runner.run(spec);
    return ran.ok() && ran.value().exit_code == 0 &&
           ran.value().out.find(kProbeMarker) != std::string::npos;
}

}  // namespace

ChosenShell choose_shell(ShellPreference preference, platform::ProcessRunner& runner,
                         platform::HostOs os) {
    const bool windows = os == platform::HostOs::Windows;
    if (preference == ShellPreference::Cmd)
        return {platform::ShellKind::Cmd, runner.find_program("cmd").value_or("")};
    // Auto and PowerShell both come through here, on either kind of system; only Auto can go on to
    // another shell afterwards.
    if (preference != ShellPreference::Bash) {
        for (const char* name : {"powershell", "pwsh"}) {
            auto path = runner.find_program(name);
            if (!path) continue;
            // The probe is run only for Auto on Windows. An explicit PowerShell preference takes
            // the first program found without starting it.
            if (!windows || preference == ShellPreference::PowerShell ||
                powershell_answers(runner, *path))
                return {platform::ShellKind::PowerShell, *path};
        }
        // An explicit choice is kept even when nothing was found. The empty path makes
        // run_shell_command look the usual names up again at run time.
        if (preference == ShellPreference::PowerShell) return {platform::ShellKind::PowerShell, {}};
    }
    if (windows && preference == ShellPreference::Auto)
        return {platform::ShellKind::Cmd, runner.find_program("cmd").value_or("")};
    return {platform::ShellKind::Bash, runner.find_program("bash").value_or("")};
}

std::string cmd_command_text(std::string_view script) {
    // The code page switch comes first so that it holds for every later command, and its own
    // message goes to nul. "dir\r\n\r\necho hi" becomes "chcp 65001>nul&dir&echo hi".
    std::string text = "chcp 65001>nul";
    for (const std::string& raw : util::split(script, '\n')) {
        std::string_view line = raw;
        // Splitting at '\n' leaves the '\r' of a CRLF ending on the line, where it would end up
        // just before the next &.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (util::trim(line).empty()) continue;
        text += '&';
        text.append(line);
    }
    return text;
}

ToolResult run_shell_command(platform::ProcessRunner& runner, const platform::Host& host,
                             const std::string& script, const CallEnv& env,
                             std::chrono::milliseconds time_limit) {
    platform::ProcessSpec spec;
    spec.timeout = time_limit;
    if (host.os == platform::HostOs::Linux && !host.home.empty()) spec.working_dir = host.home;
    std::vector<std::string> programs;
    if (host.shell == platform::ShellKind::PowerShell) {
        spec.args = {"-NoProfile", "-NonInteractive", "-EncodedCommand",
                     encode_powershell_command(script)};
        if (!host.shell_program.empty())
            programs = {util::utf8_of(host.shell_program)};
        else
            programs = {"powershell", "pwsh"};
    } else if (host.shell == platform::ShellKind::Cmd) {
        // /c has to be the last switch, as cmd takes what follows it as the command.
        spec.args = {"/d", "/v:off", "/s", "/c", cmd_command_text(script)};
        programs = {host.shell_program.empty() ? "cmd" : util::utf8_of(host.shell_program)};
    } else {
        spec.args = {"-c", script};
        programs = {host.shell_program.empty() ? "bash" : util::utf8_of(host.shell_program)};
    }
    const std::string spawn_failed = host_text(HostText::ShellSpawnFailed, host);

    // Stays empty when no candidate is found on the machine, which is told apart below from a
    // program that was found but failed.
    std::optional<util::Result<platform::ProcessOutput>> ran;
    for (const std::string& name : programs) {
        auto path = runner.find_program(name);
        if (!path) continue;
        spec.program = util::utf8_of(*path);
        // Each attempt replaces the one before, so when several programs fail to start, the last
        // error is the one reported.
        ran.emplace(runner.run(spec, env.stop));
        // A program that is there but cannot be started gives way to the next one.
        if (ran->ok() || ran->error().kind != util::ErrorKind::SpawnFailed) break;
    }

    if (!ran || !ran->ok()) {
        // With no program found there is no underlying error to attach; a failed start carries its
        // cause along.
        if (!ran) return util::Error(util::ErrorKind::SpawnFailed, spawn_failed);
        if (ran->error().kind == util::ErrorKind::SpawnFailed)
            return util::Error(util::ErrorKind::SpawnFailed, spawn_failed, ran->error());
        return util::Error(host_text(HostText::ShellNoOutput, host), ran->error());
    }
    const platform::ProcessOutput& output = ran->value();
    // Checked before the exit code, so a run that was cut short is not judged by it. Whatever it
    // had printed is left out of the error.
    if (output.timed_out)
        return util::Error(util::ErrorKind::TimedOut, host_text(HostText::ShellTimedOut, host));
    if (output.stopped) return util::Error(util::ErrorKind::Cancelled, kCancelled);
    std::string text = shape_script_output(output.out, output.err, output.exit_code);
    // A failing command still hands over its stdout and stderr, as the text of the error.
    if (output.exit_code != 0) return util::Error(std::move(text));
    // The subject comes from the raw streams, not from the shaped text, so a silent command has an
    // empty subject rather than the "(no output...)" sentence.
    return ToolOutput(std::move(text), std::nullopt, first_output_line(output.out, output.err));
}

}  // namespace ruvo::tools
