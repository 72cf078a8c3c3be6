#include "platform/freedesktop/command_clipboard.hpp"

#include <cstdlib>
#include <thread>
#include <vector>

namespace ruvo::platform {
namespace {

bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

std::string first_line(const std::string& text) {
    const auto start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return {};
    return text.substr(start, text.find('\n', start) - start);
}

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// What the paste tools print when the clipboard simply holds no text.
bool says_empty(const std::string& err) {
    return contains(err, "not available") || contains(err, "Nothing is copied") ||
           contains(err, "No selection") || contains(err, "No suitable type");
}

// How long a text that was set may take to show on the clipboard.
constexpr std::chrono::milliseconds kSettleTime{1000};

}  // namespace

struct CommandClipboard::Tool {
    std::string get_program;
    std::vector<std::string> get_args;
    std::string set_program;
    std::vector<std::string> set_args;
};

util::Result<CommandClipboard::Tool> CommandClipboard::pick_tool() {
    const bool wayland = env_set("WAYLAND_DISPLAY");
    const bool x11 = env_set("DISPLAY");
    if (!wayland && !x11) return util::Error(kNoClipboardDisplay);
    if (wayland && runner_->find_program("wl-copy") && runner_->find_program("wl-paste")) {
        return Tool{"wl-paste",
                    {"--no-newline", "--type", "text"},
                    "wl-copy",
                    {"--type", "text/plain;charset=utf-8"}};
    }
    if (x11 && runner_->find_program("xclip")) {
        return Tool{"xclip",
                    {"-selection", "clipboard", "-out", "-target", "UTF8_STRING"},
                    "xclip",
                    {"-selection", "clipboard", "-in", "-target", "UTF8_STRING"}};
    }
    if (x11 && runner_->find_program("xsel")) {
        return Tool{"xsel", {"--clipboard", "--output"}, "xsel", {"--clipboard", "--input"}};
    }
    return util::Error(kNoClipboardTool);
}

util::Result<ProcessOutput> CommandClipboard::run(ProcessSpec spec) {
    spec.timeout = timeout_;
    auto out = runner_->run(spec);
    if (!out) {
        return util::Error("could not run " + spec.program + ": " + out.error().full(),
                           out.error());
    }
    if (out->timed_out) {
        return util::Error(spec.program + " did not finish within " +
                           std::to_string(timeout_.count()) + " ms");
    }
    return out;
}

util::Result<std::string> CommandClipboard::get_text() {
    auto tool = pick_tool();
    if (!tool) return tool.error();
    ProcessSpec spec;
    spec.program = tool->get_program;
    spec.args = tool->get_args;
    auto out = run(spec);
    if (!out) return out.error();
    if (out->exit_code == 0) return std::move(out->out);
    if (says_empty(out->err)) return std::string();
    return util::Error("could not read the clipboard: " + spec.program + " failed (exit code " +
                       std::to_string(out->exit_code) + "): " + first_line(out->err));
}

util::Result<void> CommandClipboard::set_text(const std::string& text) {
    auto tool = pick_tool();
    if (!tool) return tool.error();
    ProcessSpec spec;
    spec.program = tool->set_program;
    spec.args = tool->set_args;
    spec.stdin_text = text;
    auto out = run(spec);
    if (!out) return out.error();
    if (out->exit_code != 0) {
        return util::Error("could not set the clipboard: " + spec.program + " failed (exit code " +
                           std::to_string(out->exit_code) + "): " + first_line(out->err));
    }
    // The setters take the selection from the background process they leave, and xclip's
    // does so a moment after the command has returned: wait until the text reads back, so
    // that it is there for the next paste. The tool reported success, so a text that does
    // not show within the wait (a clipboard manager may reshape it) is not an error.
    const auto until = std::chrono::steady_clock::now() + kSettleTime;
    while (std::chrono::steady_clock::now() < until) {
        auto got = get_text();
        if (got.ok() && *got == text) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

}  // namespace ruvo::platform
