#include "tools/system/system_tools.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "tools/args.hpp"
#include "tools/phrasing.hpp"
#include "tools/risky_patterns.hpp"
#include "tools/schema.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace ruvo::tools {
namespace {

constexpr double kWaitDefault = 1.0;
constexpr double kWaitMax = 30.0;

std::string denied_text(const std::string& reason) {
    return "The user DENIED this command (" + reason +
           "). Do NOT retry it. Choose a clearly safer approach, or ask the user what they'd "
           "prefer.";
}

// Doubles every single quote, for a PowerShell single-quoted string.
std::string quote_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out;
}

}  // namespace

std::string waited_text(double seconds) {
    if (seconds == 0) seconds = 0;  // no "-0"
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed);
    return "Waited " + std::string(buf, res.ptr) + " seconds.";
}

void register_system_tools(ToolRegistry& registry, SystemToolDeps deps) {
    auto d = std::make_shared<SystemToolDeps>(std::move(deps));
    auto run_script = [d](const std::string& script, const CallEnv& env) {
        return run_powershell_script(*d->runner, script, env, d->powershell_time_limit);
    };

    registry.add({
        .name = "run_powershell",
        .position = 290,
        .description =
            "Run a PowerShell command and return its stdout/stderr. Powerful - use carefully.",
        .parameters = schema::object({{"command", schema::of("string")}}, {"command"}),
        .needs_shell = true,
        .handler = with_string_arg(
            "command",
            [d, run_script](const std::string& command, const CallEnv& env) -> ToolResult {
                if (auto reason = classify_command(command, platform::ShellKind::PowerShell)) {
                    bool approved =
                        d->approve && d->approve("run_powershell", command, *reason, env);
                    if (!approved) return denied_text(*reason);
                }
                return run_script(command, env);
            }),
        .status = says("running a command..."),
        .describe =
            [](const Json& a) {
                return "Running a system command: " +
                       util::truncate_text(util::trim(phrase_str(a, "command")), 80);
            },
        .summarize = [](const ToolOutput& out) -> std::string {
            if (out.subject.empty()) return "Command finished";
            return "Done — " + util::truncate_text(out.subject, 100);
        },
    });
    registry.add({
        .name = "launch",
        .position = 280,
        .description = "Open an application, file, folder, or URL via Windows Start-Process.",
        .parameters = schema::object(
            {{"target", schema::of("string")}, {"args", schema::of("string")}}, {"target"}),
        .needs_shell = true,
        .handler = [run_script](const Json& args, const CallEnv& env) -> ToolResult {
            auto target = arg_str(args, "target");
            if (!target) return target.error();
            auto extra = opt_str(args, "args");
            std::string script = "Start-Process -FilePath '" + quote_escape(*target) + "'";
            if (extra && !util::trim(*extra).empty())
                script += " -ArgumentList '" + quote_escape(*extra) + "'";
            script += "; 'launched'";
            auto ran = run_script(script, env);
            if (!ran) return ran.error();
            return "Launched " + *target + ".";
        },
        .status =
            [](const Json& a) {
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
        .handler = [run_script](const Json& args, const CallEnv& env) -> ToolResult {
            std::string script = "Get-Process | ";
            if (auto filter = opt_str(args, "filter")) {
                std::erase(*filter, '\'');
                script += "Where-Object { $_.ProcessName -like '*" + *filter + "*' } | ";
            }
            script +=
                "Select-Object -First 60 ProcessName, Id | Format-Table -AutoSize | Out-String";
            return run_script(script, env);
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
        .description = "Read the current text contents of the Windows clipboard.",
        .parameters = schema::object(),
        .handler = [run_script](const Json&, const CallEnv& env) -> ToolResult {
            return run_script("Get-Clipboard -Raw", env);
        },
        .status = says("checking the clipboard..."),
        .describe = says("Reading the clipboard"),
        .summarize =
            [](const ToolOutput& out) {
                return "Clipboard says: " +
                       in_quotes(util::truncate_text(util::trim(out.text), 60));
            },
    });
    registry.add({
        .name = "clipboard_set",
        .position = 310,
        .description = "Set the Windows clipboard text.",
        .parameters = schema::object({{"text", schema::of("string")}}, {"text"}),
        .needs_shell = true,
        .handler = [run_script](const Json& args, const CallEnv& env) -> ToolResult {
            auto text = arg_str(args, "text");
            if (!text) return text.error();
            // Base64 keeps quotes, line breaks and any character out of the script's syntax.
            std::string script =
                "$t=[System.Text.Encoding]::UTF8.GetString([Convert]::FromBase64String('" +
                util::base64_encode(*text) + "')); Set-Clipboard -Value $t; 'ok'";
            auto ran = run_script(script, env);
            if (!ran) return ran.error();
            return "Clipboard set.";
        },
        .status = says("copying to clipboard..."),
        .describe = says("Copying text to the clipboard"),
    });
    registry.add({
        .name = "notify",
        .position = 260,
        .description = "Show a Windows toast notification from RUVO.",
        .parameters = schema::object(
            {{"title", schema::of("string")}, {"body", schema::of("string")}}, {"body"}),
        .handler = [d](const Json& args, const CallEnv&) -> ToolResult {
            std::string title = opt_str(args, "title").value_or("RUVO");
            auto body = arg_str(args, "body");
            if (!body) return body.error();
            if (!d->notifier) return util::Error("notification failed: no notification service");
            auto shown = d->notifier->notify(title, *body);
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
            double seconds = std::clamp(opt_number(args, "seconds", kWaitDefault), 0.0, kWaitMax);
            // The turn's token ends the pause early: the user's stop or shutdown.
            d->clock->sleep_for(std::chrono::milliseconds(std::llround(seconds * 1000.0)),
                                env.stop);
            return waited_text(seconds);
        },
        .status = says("waiting a moment..."),
        .describe =
            [](const Json& a) {
                const double seconds =
                    a.is_object() && a.contains("seconds") && a["seconds"].is_number()
                        ? a["seconds"].get<double>()
                        : 1.0;
                char buf[512];
                std::snprintf(buf, sizeof buf, "%.0f", seconds);
                return "Waiting " + std::string(buf) + "s for the screen to settle";
            },
    });
}

}  // namespace ruvo::tools
