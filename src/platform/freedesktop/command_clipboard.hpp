#pragma once
// Clipboard through the command-line tools of the session's display: wl-copy/wl-paste on
// Wayland (WAYLAND_DISPLAY set), else xclip or xsel on X11 (DISPLAY set). The text goes in on
// stdin and comes back from stdout byte for byte (no newline added or trimmed). The setters
// leave a process of theirs in the background that owns the selection; set_text does not
// wait for that process, only (up to a second) for the text to show on the clipboard.

#include <chrono>
#include <memory>

#include "platform/clipboard.hpp"
#include "platform/process_runner.hpp"

namespace ruvo::platform {

inline constexpr const char* kNoClipboardTool =
    "no clipboard tool found: install xclip (X11) or wl-clipboard (Wayland)";
inline constexpr const char* kNoClipboardDisplay =
    "no display to hold a clipboard: neither WAYLAND_DISPLAY nor DISPLAY is set";

class CommandClipboard final : public Clipboard {
  public:
    std::string name() const override { return "xclip/xsel/wl-clipboard"; }
    explicit CommandClipboard(std::shared_ptr<ProcessRunner> runner,
                              std::chrono::milliseconds timeout = std::chrono::seconds(5))
        : runner_(std::move(runner)), timeout_(timeout) {}

    util::Result<std::string> get_text() override;
    util::Result<void> set_text(const std::string& text) override;

  private:
    struct Tool;
    util::Result<Tool> pick_tool();
    util::Result<ProcessOutput> run(ProcessSpec spec);

    std::shared_ptr<ProcessRunner> runner_;
    std::chrono::milliseconds timeout_;
};

}  // namespace ruvo::platform
