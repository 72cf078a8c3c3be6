/*
 * Registers the tools that act on the machine, each as a handler plus the phrases shown while it
 * works. The handlers share one set of dependencies, check their arguments and the service they
 * need, and pass its errors on. Shell commands and launches first go through classify_command and,
 * when there is a reason to ask, through the approval callback; a refusal comes back as ordinary
 * output that tells the model not to retry. For launches, launched_command works out which shell
 * command, if any, the request amounts to.
 */
#include "tools/system/system_tools.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "tools/args.hpp"
#include "tools/host_words.hpp"
#include "tools/phrasing.hpp"
#include "tools/risky_patterns.hpp"
#include "tools/schema.hpp"
#include "tools/system/process_table.hpp"
#include "tools/taint.hpp"
#include "util/text.hpp"

namespace ruvo::tools {
namespace {

// Both in seconds. The default applies when `seconds` is not given, and the result is then held
// between 0 and the maximum.
constexpr double kWaitDefault = 1.0;
constexpr double kWaitMax = 30.0;

std::string denied_text(const std::string& reason) {
    return "The user DENIED this command (" + reason +
           "). Do NOT retry it. Choose a clearly safer approach, or ask the user what they'd "
           "prefer.";
}

// `what` has to read as the start of the sentence, as in "the clipboard is not available on this
// machine". Handlers use it when a service pointer is null.
util::Error unavailable(const char* what) {
    return util::Error(std::string(what) + " is not available on this machine");
}

bool is_url(std::string_view t) {
    // mailto: addresses have no "://", so they need a test of their own. substr is cut short on
    // shorter targets and does not throw.
    if (util::ascii_lower(t.substr(0, 7)) == "mailto:") return true;
    const std::size_t colon = t.find("://");
    if (colon == std::string_view::npos || colon == 0) return false;
    return std::all_of(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

// Files the desktop runs rather than shows.
bool program_extension(std::string_view ext) {
    // Expects the extension in lower case with its dot, as launched_command prepares it.
    for (std::string_view e :
         {".exe",  ".com",     ".bat", ".cmd", ".ps1",     ".vbs",      ".vbe", ".js",
          ".jse",  ".wsf",     ".msi", ".scr", ".lnk",     ".pif",      ".jar", ".sh",
          ".bash", ".py",      ".pl",  ".rb",  ".desktop", ".appimage", ".run", ".bin",
          ".elf",  ".command", ".reg", ".hta", ".cpl"}) {
        if (ext == e) return true;
    }
    return false;
}

// cmd takes a name in double quotes as one word with its special characters as text; a quote
// inside cannot be written, so such a name stays as it is (and the gate reads it as typed).
std::string cmd_quoted(const std::string& word) {
    // Plain names stay unquoted, so notepad is judged as typed, while a&b becomes "a&b" and reads
    // as one name instead of two commands.
    if (word.find('"') != std::string::npos ||
        word.find_first_of(" \t&|<>^()%!,;=") == std::string::npos)
        return word;
    return "\"" + word + "\"";
}

std::string posix_quoted(const std::string& word) {
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

std::optional<std::string> launched_command(const std::string& raw_target,
                                            const std::string& raw_args,
                                            const platform::Host& host) {
    // Trimmed so that spaces around the target do not hide a URL or an extension, and blank
    // arguments count as none. The result is only for judging; the launch handler gives the
    // launcher its own strings.
    const std::string target(util::trim(raw_target));
    const std::string args(util::trim(raw_args));
    if (is_url(target)) return std::nullopt;  // arguments are not passed to a handler
    // PowerShell reads a quoted name as a string, not a command: the name goes as it is.
    const std::string name = host.shell == platform::ShellKind::PowerShell ? target
                             : host.shell == platform::ShellKind::Cmd      ? cmd_quoted(target)
                                                                           : posix_quoted(target);
    const std::string command = args.empty() ? name : name + " " + args;
    // Arguments only make sense for a program, so the kind of file no longer matters.
    if (!args.empty()) return command;
    // A bare name has no folder part; both slashes count as separators on every system. A leading
    // ~ points into the home folder, so it is not bare either.
    const bool bare = target.find_first_of("/\\") == std::string::npos && !target.starts_with('~');
    const std::filesystem::path path(target);
    const std::string ext = util::ascii_lower(path.extension().string());
    // Decided by name alone, before the disk is consulted, so a script without an execute bit
    // still counts as a program.
    if (program_extension(ext)) return command;
    // A bare name is looked up as a program first.
    if (bare && ext.empty()) return command;
    // Outside Windows an execute bit can make any file a program, so the file itself has to be
    // looked at. On Windows the extension has already settled it.
    if (host.os != platform::HostOs::Windows) {
        // Relative targets are resolved against the home folder, not the current directory of this
        // process: "~/bin/run" and "bin/run" both lead to bin/run under home.
        std::filesystem::path full = path;
        if (target == "~")
            full = host.home;
        else if (target.starts_with("~/"))
            full = host.home / target.substr(2);
        else if (!path.is_absolute())
            full = host.home / path;
        // With an error code, a file that is missing or cannot be read does not throw.
        std::error_code ec;
        const auto st = std::filesystem::status(full, ec);
        // One of the three bits is enough; whether the current user may run the file is not
        // tested. Folders usually carry these bits too, hence the check for a regular file.
        constexpr auto any_exec = std::filesystem::perms::owner_exec |
                                  std::filesystem::perms::group_exec |
                                  std::filesystem::perms::others_exec;
        if (!ec && std::filesystem::is_regular_file(st) &&
            (st.permissions() & any_exec) != std::filesystem::perms::none)
            return command;
        // Covers program names with a dot in them. "python3.11" has the extension ".11", and with
        // no such file in the home folder it is taken as a program, while an existing "notes.txt"
        // there is a document.
        if (bare && !std::filesystem::exists(st)) return command;  // not a file: a program
    }
    // What is left is a document, a folder or a path that only the desktop's handler would open.
    return std::nullopt;
}

std::string waited_text(double seconds) {
    // Negative zero compares equal to 0, so the assignment replaces it with plain zero.
    if (seconds == 0) seconds = 0;  // no "-0"
    char buf[64];
    // Without a precision, to_chars writes the fewest digits that restore the value: 2.5 gives
    // "2.5" and 3.0 gives "3". It adds no terminating zero, so the string is built from the end
    // pointer it returns.
    auto res = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed);
    return "Waited " + std::string(buf, res.ptr) + " seconds.";
}

void register_system_tools(ToolRegistry& registry, SystemToolDeps deps) {
    // The handlers outlive this call, so each keeps a shared pointer to the dependencies; a
    // reference to `deps` would dangle once registration returns.
    auto d = std::make_shared<SystemToolDeps>(std::move(deps));

    registry.add({
        .name = "run_powershell",
        .position = 290,
        .description = host_text(HostText::ShellDescription, d->host),
        .parameters = schema::object({{"command", schema::of("string")}}, {"command"}),
        .needs_shell = true,
        .handler = with_string_arg(
            "command",
            [d](const std::string& command, const CallEnv& env) -> ToolResult {
                // Judged as the shell that will run it reads it. After outside content came in,
                // the card also names where it came from.
                if (auto reason = classify_command(command, d->host.shell)) {
                    // Here taint only extends a reason that already exists. A command that
                    // classify_command lets through is not asked about because of it, unlike in
                    // launch below.
                    if (env.taint != nullptr && env.taint->tainted())
                        reason = env.taint->reason(*reason);
                    // Without a callback this is false, so a command with a reason is refused. The
                    // callback gets the full command, not the shortened one from the step text.
                    bool approved =
                        d->approve && d->approve("run_powershell", command, *reason, env);
                    // The refusal is also what the step shows, never "Command finished".
                    if (!approved) {
                        // Passed as both text and subject: the model reads the whole refusal, and
                        // `summarize` shows its beginning.
                        std::string refusal = denied_text(*reason);
                        return ToolOutput(refusal, std::nullopt, refusal);
                    }
                }
                if (!d->runner) return unavailable("running commands");
                return run_shell_command(*d->runner, d->host, command, env, d->shell_time_limit);
            }),
        .status = says("running a command..."),
        .describe =
            [](const Json& a) {
                return "Running a system command: " +
                       util::truncate_text(util::trim(phrase_str(a, "command")), 80);
            },
        .summarize = [](const ToolOutput& out) -> std::string {
            // An empty subject means the command succeeded without printing anything.
            if (out.subject.empty()) return "Command finished";
            return "Done — " + util::truncate_text(out.subject, 100);
        },
        .reads_local = true,
    });
    registry.add({
        .name = "launch",
        .position = 280,
        .description = host_text(HostText::LaunchDescription, d->host),
        .parameters = schema::object(
            {{"target", schema::of("string")}, {"args", schema::of("string")}}, {"target"}),
        .needs_shell = true,
        .handler = [d](const Json& args, const CallEnv& env) -> ToolResult {
            auto target = arg_str(args, "target");
            if (!target) return target.error();
            if (!d->launcher) return unavailable("launching programs");
            std::string extra = opt_str(args, "args").value_or("");
            // Blank arguments are dropped here as well, so the approval text and the launcher
            // agree with launched_command, which ignores them.
            if (util::trim(extra).empty()) extra.clear();
            // Starting a program is judged like the same command typed into the shell. After
            // outside content came in, anything it opens asks: an address can carry data out,
            // a file can be what was downloaded.
            const bool tainted = env.taint != nullptr && env.taint->tainted();
            // Stays empty when nothing calls for a question. It can be set by the classified
            // command, by taint, or by both.
            std::optional<std::string> reason;
            if (auto command = launched_command(*target, extra, d->host))
                reason = classify_command(*command, d->host.shell);
            // Once the turn is tainted there is always a reason. The general phrase fills in when
            // the target only opens something or its command was not flagged.
            if (tainted)
                reason = env.taint->reason(reason.value_or("opens a program, file or address"));
            if (reason) {
                // Built from the same two strings the launcher receives, so what is approved is
                // what gets started.
                const std::string action = extra.empty() ? *target : *target + " " + extra;
                if (!(d->approve && d->approve("launch", action, *reason, env))) {
                    std::string refusal = denied_text(*reason);
                    return ToolOutput(refusal, std::nullopt, refusal);
                }
            }
            if (auto started = d->launcher->launch(*target, extra); !started)
                return started.error();
            return "Launched " + *target + ".";
        },
        .status =
            [](const Json& a) {
                // The status may be phrased from arguments without a usable target, so it falls
                // back to "opening that...".
                return "opening " + phrase_opt(a, "target").value_or("that") + "...";
            },
        .describe = says_arg("Opening ", "target", 70),
    });
    registry.add({
        .name = "list_processes",
        .position = 240,
        .description =
            "List running processes, optionally filtered by a case-insensitive name substring.",
        .parameters = schema::object({{"filter", schema::of("string")}}),
        .handler = [d](const Json& args, const CallEnv&) -> ToolResult {
            if (!d->processes) return unavailable("the process list");
            auto listed = d->processes->list();
            if (!listed) return listed.error();
            // The table already stops at kProcessRowsShown rows; the character limit also bounds
            // it when names or window titles are long. An absent filter is passed on as none,
            // which lists every process.
            return util::take_chars(process_table(*listed, opt_str(args, "filter")),
                                    kScriptOutputChars);
        },
        .status = says("checking running apps..."),
        .describe = says("Checking which programs are running"),
        .summarize = [](const ToolOutput&) -> std::string {
            return "Got the list of running programs";
        },
    });
    registry.add({
        .name = "clipboard_get",
        .position = 250,
        .description = host_text(HostText::ClipboardGetDescription, d->host),
        .parameters = schema::object(),
        .handler = [d](const Json&, const CallEnv&) -> ToolResult {
            if (!d->clipboard) return unavailable("the clipboard");
            auto text = d->clipboard->get_text();
            if (!text) return text.error();
            // An empty clipboard is a success with a sentence of its own, so the model does not
            // get a blank result.
            if (text->empty()) return ToolOutput("(the clipboard holds no text)");
            // Made valid UTF-8 before the cut, so that the limit counts characters of well-formed
            // text.
            return util::take_chars(util::to_valid_utf8(*text), kScriptOutputChars);
        },
        .status = says("checking the clipboard..."),
        .describe = says("Reading the clipboard"),
        .summarize =
            [](const ToolOutput& out) {
                return "Clipboard says: " +
                       in_quotes(util::truncate_text(util::trim(out.text), 60));
            },
        .reads_local = true,
    });
    registry.add({
        .name = "clipboard_set",
        .position = 310,
        .description = host_text(HostText::ClipboardSetDescription, d->host),
        .parameters = schema::object({{"text", schema::of("string")}}, {"text"}),
        .needs_shell = true,
        .handler = [d](const Json& args, const CallEnv&) -> ToolResult {
            auto text = arg_str(args, "text");
            // Arguments are checked before the service, so a call without text gets the argument
            // error even on a machine with no clipboard.
            if (!text) return text.error();
            if (!d->clipboard) return unavailable("the clipboard");
            if (auto set = d->clipboard->set_text(*text); !set) return set.error();
            return "Clipboard set.";
        },
        .status = says("copying to clipboard..."),
        .describe = says("Copying text to the clipboard"),
    });
    registry.add({
        .name = "notify",
        .position = 260,
        .description = host_text(HostText::NotifyDescription, d->host),
        .parameters = schema::object(
            {{"title", schema::of("string")}, {"body", schema::of("string")}}, {"body"}),
        .handler = [d](const Json& args, const CallEnv&) -> ToolResult {
            // Only the body is required; a call without a title uses the fixed one.
            std::string title = opt_str(args, "title").value_or("RUVO");
            auto body = arg_str(args, "body");
            if (!body) return body.error();
            if (!d->notifier) return util::Error("notification failed: no notification service");
            auto shown = d->notifier->notify(title, *body);
            // Keeps the same opening words as the missing-service case and attaches the original
            // error as the cause.
            if (!shown)
                return util::Error("notification failed: " + shown.error().message, shown.error());
            return "Notified: " + title + " - " + *body;
        },
        .status = says("sending a notification..."),
        .describe = says_arg("Showing a notification: ", "body", 60),
    });
    registry.add({
        .name = "wait",
        .position = 270,
        .description = "Pause for a number of seconds (max 30) to let the UI settle.",
        .parameters = schema::object({{"seconds", schema::of("number")}}, {"seconds"}),
        .handler = [d](const Json& args, const CallEnv& env) -> ToolResult {
            // A request for 45 becomes 30 and one for -2 becomes 0, so the sleep is never negative
            // and one call cannot hold the turn beyond the maximum.
            double seconds = std::clamp(opt_number(args, "seconds", kWaitDefault), 0.0, kWaitMax);
            // The turn's token ends the pause early: the user's stop or shutdown.
            d->clock->sleep_for(std::chrono::milliseconds(std::llround(seconds * 1000.0)),
                                env.stop);
            // Names the clamped figure, so a request for 45 reads "Waited 30 seconds."
            return waited_text(seconds);
        },
        .status = says("waiting a moment..."),
        .describe =
            [](const Json& a) {
                // Works on the raw arguments, so the shape is checked before the value is read.
                // Anything that is not a number is described as one second, the same as
                // kWaitDefault.
                const double seconds =
                    a.is_object() && a.contains("seconds") && a["seconds"].is_number()
                        ? a["seconds"].get<double>()
                        : 1.0;
                // The value is not clamped here, and the largest double takes 309 digits with
                // %.0f, so the buffer has room for any number.
                char buf[512];
                std::snprintf(buf, sizeof buf, "%.0f", seconds);
                return "Waiting " + std::string(buf) + "s for the screen to settle";
            },
    });
}

}  // namespace ruvo::tools
