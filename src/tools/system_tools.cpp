/*
 * Registers the system tools as handlers that mostly write a small PowerShell script and run it
 * through one shared closure, while notify and wait call their services directly. Text from the
 * model is quoted, stripped or Base64-encoded before it goes into a script; run_powershell passes
 * its command as written, after a classification that may first ask the user. A failed argument
 * read, script or service call comes back as the handler's error.
 */
#include "tools/system_tools.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "tools/args.hpp"
#include "tools/risky_patterns.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace ruvo::tools {
namespace {

constexpr double kWaitDefault = 1.0;
constexpr double kWaitMax = 30.0;
// `wait` looks at the cancel flag between slices.
constexpr std::chrono::milliseconds kWaitSlice{100};

std::string denied_text(const std::string& reason) {
    return "The user DENIED this command (" + reason +
           "). Do NOT retry it. Choose a clearly safer approach, or ask the user what they'd "
           "prefer.";
}

// Doubles every single quote, for a PowerShell single-quoted string.
std::string quote_escape(std::string_view text) {
    // For example, it's becomes it''s, which PowerShell reads back as one quote inside such a
    // string.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out;
}

bool cancelled(const CallEnv& env) {
    // Either signal is enough; the flag is optional, so its pointer is tested before the load.
    return env.stop.stop_requested() || (env.cancel != nullptr && env.cancel->load());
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
    // Holds the shared dependencies by value, so the handlers that copy this closure keep them
    // alive after this function returns. The runner is dereferenced here and has to be set before
    // such a handler is called.
    auto run_script = [d](const std::string& script, const CallEnv& env) {
        return run_powershell_script(*d->runner, script, env, d->powershell_time_limit);
    };

    registry.add(
        "run_powershell", [d, run_script](const Json& args, const CallEnv& env) -> ToolResult {
            auto command = arg_str(args, "command");
            if (!command) return command.error();
            if (auto reason = classify_command(*command)) {
                // An empty approve function would throw when called, so it is tested first and
                // leaves the command refused. The refusal goes back as ordinary text for the
                // model, not as an error.
                bool approved = d->approve && d->approve("run_powershell", *command, *reason, env);
                if (!approved) return denied_text(*reason);
            }
            return run_script(*command, env);
        });

    registry.add("launch", [run_script](const Json& args, const CallEnv& env) -> ToolResult {
        auto target = arg_str(args, "target");
        if (!target) return target.error();
        auto extra = opt_str(args, "args");
        // With target a.exe and args -x the script reads Start-Process -FilePath 'a.exe'
        // -ArgumentList '-x'; 'launched'. Blank args leave the whole parameter out.
        std::string script = "Start-Process -FilePath '" + quote_escape(*target) + "'";
        if (extra && !util::trim(*extra).empty())
            script += " -ArgumentList '" + quote_escape(*extra) + "'";
        script += "; 'launched'";
        auto ran = run_script(script, env);
        if (!ran) return ran.error();
        return "Launched " + *target + ".";
    });

    registry.add(
        "list_processes", [run_script](const Json& args, const CallEnv& env) -> ToolResult {
            std::string script = "Get-Process | ";
            if (auto filter = opt_str(args, "filter")) {
                // Quotes are dropped here, not doubled, so chr'ome filters as chrome. The filter
                // stands before Select-Object, so the limit of 60 counts matching processes.
                std::erase(*filter, '\'');
                script += "Where-Object { $_.ProcessName -like '*" + *filter + "*' } | ";
            }
            script +=
                "Select-Object -First 60 ProcessName, Id | Format-Table -AutoSize | Out-String";
            return run_script(script, env);
        });

    registry.add("clipboard_get", [run_script](const Json&, const CallEnv& env) -> ToolResult {
        // -Raw returns the clipboard as one string with its line breaks, not as an array of lines.
        return run_script("Get-Clipboard -Raw", env);
    });

    registry.add("clipboard_set", [run_script](const Json& args, const CallEnv& env) -> ToolResult {
        auto text = arg_str(args, "text");
        if (!text) return text.error();
        // Base64 keeps quotes, line breaks and any character out of the script's syntax.
        std::string script =
            "$t=[System.Text.Encoding]::UTF8.GetString([Convert]::FromBase64String('" +
            util::base64_encode(*text) + "')); Set-Clipboard -Value $t; 'ok'";
        // The text hi travels as aGk=. What the script prints is dropped; only its success or
        // failure counts.
        auto ran = run_script(script, env);
        if (!ran) return ran.error();
        return std::string("Clipboard set.");
    });

    registry.add("notify", [d](const Json& args, const CallEnv&) -> ToolResult {
        std::string title = opt_str(args, "title").value_or("RUVO");
        auto body = arg_str(args, "body");
        if (!body) return body.error();
        if (!d->notifier) return util::Error("notification failed: no notification service");
        auto shown = d->notifier->notify(title, *body);
        if (!shown)
            return util::Error("notification failed: " + shown.error().message, shown.error());
        return "Notified: " + title + " - " + *body;
    });

    registry.add("wait", [d](const Json& args, const CallEnv& env) -> ToolResult {
        double seconds = std::clamp(opt_number(args, "seconds", kWaitDefault), 0.0, kWaitMax);
        auto left = std::chrono::milliseconds(std::llround(seconds * 1000.0));
        // Sliced so that a cancelled turn or shutdown ends the pause early.
        while (left.count() > 0 && !cancelled(env)) {
            // The last slice is whatever remains: 0.25 seconds sleeps 100, 100 and 50
            // milliseconds. A false return from sleep_for ends the loop at once.
            auto slice = std::min(left, kWaitSlice);
            if (!d->clock->sleep_for(slice, env.stop)) break;
            left -= slice;
        }
        return waited_text(seconds);
    });
}

}  // namespace ruvo::tools
