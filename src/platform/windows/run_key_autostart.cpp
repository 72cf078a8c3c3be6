#include "platform/windows/run_key_autostart.hpp"

#include <windows.h>

#include "platform/windows/win_error.hpp"

namespace ruvo::platform {
namespace {

class Key {
  public:
    Key() = default;
    ~Key() {
        if (h_ != nullptr) ::RegCloseKey(h_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY* out() { return &h_; }
    HKEY get() const { return h_; }

  private:
    HKEY h_ = nullptr;
};

// Whether the system's start-up settings turned the entry off.
bool turned_off(const std::wstring& approved_key, const std::wstring& name) {
    Key key;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, approved_key.c_str(), 0, KEY_QUERY_VALUE, key.out()) !=
        ERROR_SUCCESS)
        return false;
    BYTE data[16] = {};
    DWORD size = sizeof data;
    DWORD type = 0;
    if (::RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, data, &size) != ERROR_SUCCESS)
        return false;
    return type == REG_BINARY && size > 0 && (data[0] & 1) != 0;
}

void clear_mark(const std::wstring& approved_key, const std::wstring& name) {
    Key key;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, approved_key.c_str(), 0, KEY_SET_VALUE, key.out()) ==
        ERROR_SUCCESS)
        ::RegDeleteValueW(key.get(), name.c_str());
}

}  // namespace

bool RunKeyAutostart::enabled() {
    Key key;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, run_key_.c_str(), 0, KEY_QUERY_VALUE, key.out()) !=
        ERROR_SUCCESS)
        return false;
    DWORD type = 0;
    DWORD size = 0;
    if (::RegQueryValueExW(key.get(), name_.c_str(), nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || size <= sizeof(wchar_t))
        return false;
    return !turned_off(approved_key_, name_);
}

util::Result<void> RunKeyAutostart::set(bool on, const std::filesystem::path& program) {
    Key key;
    const LSTATUS opened = ::RegCreateKeyExW(HKEY_CURRENT_USER, run_key_.c_str(), 0, nullptr, 0,
                                             KEY_SET_VALUE, nullptr, key.out(), nullptr);
    if (opened != ERROR_SUCCESS)
        return util::Error(win::error_text("cannot open the start-up entries", opened));
    clear_mark(approved_key_, name_);
    if (!on) {
        const LSTATUS removed = ::RegDeleteValueW(key.get(), name_.c_str());
        if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND)
            return util::Error(win::error_text("cannot remove the start-up entry", removed));
        return {};
    }
    // Quoted: the value is a command line, and a path with blanks would otherwise be split.
    const std::wstring command = L"\"" + program.wstring() + L"\"";
    const LSTATUS written = ::RegSetValueExW(
        key.get(), name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
        static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    if (written != ERROR_SUCCESS)
        return util::Error(win::error_text("cannot write the start-up entry", written));
    return {};
}

std::unique_ptr<Autostart> make_user_autostart() {
    return std::make_unique<RunKeyAutostart>();
}

}  // namespace ruvo::platform
