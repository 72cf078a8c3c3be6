#pragma once
// Clipboard of the GTK desktop shell. GTK runs only on the shell's UI thread, so every
// request is posted there (WindowShell::post) and the caller waits for the answer, at most
// `timeout`. Reading uses GTK's asynchronous request, so the UI loop never blocks on the
// program that owns the clipboard. A text that is set is also handed to the session's
// clipboard manager, where there is one, so it stays after this program ends.
//
// Not for use on the UI thread itself (the answer could only arrive after the wait).

#include <chrono>
#include <memory>

#include "platform/clipboard.hpp"
#include "platform/window_shell.hpp"

namespace ruvo::platform {

class GtkShellClipboard final : public Clipboard {
  public:
    std::string name() const override { return "pet window"; }
    explicit GtkShellClipboard(std::shared_ptr<WindowShell> shell,
                               std::chrono::milliseconds timeout = std::chrono::seconds(5))
        : shell_(std::move(shell)), timeout_(timeout) {}

    util::Result<std::string> get_text() override;
    util::Result<void> set_text(const std::string& text) override;

  private:
    std::shared_ptr<WindowShell> shell_;
    std::chrono::milliseconds timeout_;
};

}  // namespace ruvo::platform
