// The data folder's lock on Windows: LockFileEx on a byte of `ruvo.lock` far past its end, so
// that the text before it (the owner's process id, for people, scripts and a second start) stays
// readable. The handle is not inheritable and the system drops the lock however the process
// ends.

#include <windows.h>

#include <memory>
#include <string>

#include "platform/instance_lock.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win_error.hpp"
#include "platform/windows/win_handle.hpp"

namespace ruvo::platform {
namespace {

constexpr DWORD kLockOffsetHigh = 1;  // the byte at 4 GiB: never part of the text

class WinInstanceLock final : public InstanceLock {
  public:
    WinInstanceLock(win::Handle file, std::filesystem::path path)
        : file_(std::move(file)), path_(std::move(path)) {}
    const std::filesystem::path& path() const override { return path_; }

  private:
    win::Handle file_;  // closing it releases the lock
    std::filesystem::path path_;
};

OVERLAPPED lock_position() {
    OVERLAPPED at{};
    at.Offset = 0;
    at.OffsetHigh = kLockOffsetHigh;
    return at;
}

// The process id the owner wrote, 0 when the text holds none.
ProcessId written_owner(HANDLE file) {
    char buf[32] = {};
    DWORD got = 0;
    OVERLAPPED from{};
    if (!::ReadFile(file, buf, sizeof buf - 1, &got, &from)) return 0;
    ProcessId pid = 0;
    for (DWORD i = 0; i < got && buf[i] >= '0' && buf[i] <= '9'; ++i)
        pid = pid * 10 + (buf[i] - '0');
    return pid;
}

}  // namespace

util::Result<InstanceClaim> claim_instance(const std::filesystem::path& dir) {
    const auto path = dir / kInstanceLockName;
    const std::string shown = os::win::utf8_of(path.wstring());
    // Shared so that a second start can read the owner's id; a link in its place is not
    // followed (the file is written).
    win::Handle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid())
        return util::Error(win::last_error_text("cannot open the instance lock " + shown));

    OVERLAPPED at = lock_position();
    if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                      &at)) {
        const DWORD err = ::GetLastError();
        if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING)
            return util::Error(win::error_text("cannot lock " + shown, err));
        InstanceClaim taken;
        taken.holder = written_owner(file.get());
        return taken;
    }

    const std::string pid = std::to_string(::GetCurrentProcessId()) + "\n";
    // Only informative: a failed write leaves the lock in force.
    OVERLAPPED start{};
    DWORD wrote = 0;
    ::SetFilePointer(file.get(), 0, nullptr, FILE_BEGIN);
    ::SetEndOfFile(file.get());
    ::WriteFile(file.get(), pid.data(), static_cast<DWORD>(pid.size()), &wrote, &start);
    InstanceClaim mine;
    mine.lock = std::make_unique<WinInstanceLock>(std::move(file), path);
    return mine;
}

}  // namespace ruvo::platform
