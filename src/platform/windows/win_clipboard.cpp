#include "platform/windows/win_clipboard.hpp"

#include <windows.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/windows/utf16.hpp"
#include "platform/windows/win_error.hpp"
#include "util/text.hpp"

namespace ruvo::platform {
namespace {

// Another program may hold the clipboard open for a moment (a clipboard manager reading what
// changed): a few short tries before giving up.
bool open_clipboard() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (::OpenClipboard(nullptr)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

struct ClipboardOpen {
    ~ClipboardOpen() { ::CloseClipboard(); }
};

}  // namespace

util::Result<std::string> Win32Clipboard::get_text() {
    if (!open_clipboard())
        return util::Error(win::last_error_text("the clipboard is held by another program"));
    ClipboardOpen open;
    if (!::IsClipboardFormatAvailable(CF_UNICODETEXT)) return std::string();
    HANDLE data = ::GetClipboardData(CF_UNICODETEXT);
    if (!data) return util::Error(win::last_error_text("could not read the clipboard"));
    const auto* chars = static_cast<const wchar_t*>(::GlobalLock(data));
    if (!chars) return util::Error(win::last_error_text("could not read the clipboard"));
    // The text ends at its terminator or at the end of the block, whichever comes first.
    const std::size_t cap = ::GlobalSize(data) / sizeof(wchar_t);
    std::size_t n = 0;
    while (n < cap && chars[n] != L'\0') ++n;
    std::string text = os::win::utf8_of(std::wstring_view(chars, n));
    ::GlobalUnlock(data);
    return text;
}

util::Result<void> Win32Clipboard::set_text(const std::string& text) {
    if (!util::is_valid_utf8(text))
        return util::Error("the text for the clipboard is not valid UTF-8");
    const std::wstring wide = os::win::utf16_of(text);
    const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!block) return util::Error(win::last_error_text("no memory for the clipboard's text"));
    auto* dest = static_cast<wchar_t*>(::GlobalLock(block));
    std::memcpy(dest, wide.c_str(), bytes);
    ::GlobalUnlock(block);
    if (!open_clipboard()) {
        ::GlobalFree(block);
        return util::Error(win::last_error_text("the clipboard is held by another program"));
    }
    ClipboardOpen open;
    if (!::EmptyClipboard()) {
        ::GlobalFree(block);
        return util::Error(win::last_error_text("could not empty the clipboard"));
    }
    // From here the system owns the block.
    if (!::SetClipboardData(CF_UNICODETEXT, block)) {
        ::GlobalFree(block);
        return util::Error(win::last_error_text("could not put the text on the clipboard"));
    }
    return {};
}

}  // namespace ruvo::platform
