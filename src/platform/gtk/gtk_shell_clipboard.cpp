#include "platform/gtk/gtk_shell_clipboard.hpp"

#include <gtk/gtk.h>

#include <future>

namespace ruvo::platform {
namespace {

template <class T>
using Answer = std::shared_ptr<std::promise<util::Result<T>>>;

// The posted work holds the only promise until it runs: when the shell drops it (its loop
// has ended), the promise is destroyed unfulfilled and the wait ends at once.
template <class T>
util::Result<T> wait_for(std::future<util::Result<T>>& future, std::chrono::milliseconds timeout) {
    if (future.wait_for(timeout) != std::future_status::ready) {
        return util::Error(util::ErrorKind::TimedOut, "the clipboard did not answer within " +
                                                          std::to_string(timeout.count()) + " ms");
    }
    try {
        return future.get();
    } catch (const std::future_error&) {
        return util::Error("the clipboard is not available: the desktop's event loop has ended");
    }
}

void on_text(::GtkClipboard*, const gchar* text, gpointer data) {
    std::unique_ptr<Answer<std::string>> answer(static_cast<Answer<std::string>*>(data));
    (*answer)->set_value(std::string(text != nullptr ? text : ""));
}

}  // namespace

util::Result<std::string> GtkShellClipboard::get_text() {
    auto answer = std::make_shared<std::promise<util::Result<std::string>>>();
    auto future = answer->get_future();
    shell_->post([answer = std::move(answer)]() mutable {
        // Answered on a later turn of the loop, once the owner of the clipboard has replied;
        // an answer after the caller gave up goes nowhere.
        gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_text,
                                   new Answer<std::string>(std::move(answer)));
    });
    return wait_for(future, timeout_);
}

util::Result<void> GtkShellClipboard::set_text(const std::string& text) {
    auto answer = std::make_shared<std::promise<util::Result<void>>>();
    auto future = answer->get_future();
    shell_->post([answer = std::move(answer), text]() mutable {
        ::GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
        gtk_clipboard_store(clipboard);
        // Taking the selection is a request to the display server: once it has been
        // processed, other programs asking for the clipboard reach this one.
        gdk_display_sync(gdk_display_get_default());
        answer->set_value({});
        answer.reset();
    });
    return wait_for(future, timeout_);
}

}  // namespace ruvo::platform
