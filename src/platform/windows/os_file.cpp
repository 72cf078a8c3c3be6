#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/os/file.hpp"
#include "platform/os/random.hpp"

namespace ruvo::os {
namespace {

namespace fs = std::filesystem;

std::error_code last_error() {
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

HANDLE as_handle(std::intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

std::intptr_t as_int(HANDLE h) {
    return h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(h);
}

bool info_of(HANDLE h, FileInfo& info, std::error_code& ec) {
    BY_HANDLE_FILE_INFORMATION fi{};
    if (!::GetFileInformationByHandle(h, &fi)) {
        ec = last_error();
        return false;
    }
    const bool dir = (fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool read_only = (fi.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    info.kind = dir                                  ? FileKind::Directory
                : ::GetFileType(h) == FILE_TYPE_DISK ? FileKind::Regular
                                                     : FileKind::Other;
    info.size = (static_cast<std::uint64_t>(fi.nFileSizeHigh) << 32) | fi.nFileSizeLow;
    info.id = {fi.dwVolumeSerialNumber,
               (static_cast<std::uint64_t>(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow};
    info.permissions = dir ? 0755 : read_only ? 0444 : 0644;
    ec.clear();
    return true;
}

bool write_handle(HANDLE h, std::string_view data, std::error_code& ec) {
    while (!data.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(h, data.data(), chunk, &written, nullptr)) {
            ec = last_error();
            return false;
        }
        data.remove_prefix(written);
    }
    return true;
}

fs::path temporary_beside(const fs::path& path) {
    unsigned char b[4] = {};
    if (!random_bytes(b, sizeof b)) {
        const DWORD pid = ::GetCurrentProcessId();
        for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(pid >> (8 * i));
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::wstring suffix = L".tmp-";
    for (unsigned char c : b) {
        suffix += static_cast<wchar_t>(kHex[c >> 4]);
        suffix += static_cast<wchar_t>(kHex[c & 0x0F]);
    }
    fs::path tmp = path;
    tmp += suffix;
    return tmp;
}

}  // namespace

const std::error_category& file_category() {
    struct Category : std::error_category {
        const char* name() const noexcept override { return "ruvo file"; }
        std::string message(int e) const override {
            switch (static_cast<FileError>(e)) {
                case FileError::not_regular:
                    return "not a regular file";
                case FileError::is_link:
                    return "is a symbolic link";
            }
            return "file error";
        }
    };
    static const Category category;
    return category;
}

std::error_code make_error_code(FileError e) {
    return {static_cast<int>(e), file_category()};
}

FileInfo file_info(const fs::path& path, std::error_code& ec) {
    // Backup semantics lets a folder be opened too; links are followed.
    HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        ec = last_error();
        return {};
    }
    FileInfo info;
    info_of(h, info, ec);
    ::CloseHandle(h);
    return info;
}

bool replace_file(const fs::path& path, std::string_view data, Access, ReplaceFailure& failure) {
    // Access::Private needs nothing more here: files inherit the folder's rights, and the
    // data folder under the user's profile is the user's alone.
    const fs::path tmp = temporary_beside(path);
    HANDLE h = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        failure = {ReplaceStep::Create, tmp, last_error()};
        return false;
    }
    auto fail = [&](ReplaceStep step, const fs::path& file, std::error_code ec) {
        failure = {step, file, ec};
        ::DeleteFileW(tmp.c_str());
        return false;
    };
    std::error_code ec;
    if (!write_handle(h, data, ec)) {
        ::CloseHandle(h);
        return fail(ReplaceStep::Write, tmp, ec);
    }
    if (!::FlushFileBuffers(h)) {
        ec = last_error();
        ::CloseHandle(h);
        return fail(ReplaceStep::Flush, tmp, ec);
    }
    if (!::CloseHandle(h)) return fail(ReplaceStep::Flush, tmp, last_error());
    // A file that another program (or a reader here, through the C runtime) holds open without
    // sharing its deletion cannot be renamed over until it is closed; such holds are short (a
    // reader, a virus scanner, the indexer), so the rename is tried again for up to two seconds.
    for (int wait_ms = 5;; wait_ms *= 2) {
        if (::MoveFileExW(tmp.c_str(), path.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        const DWORD error = ::GetLastError();
        // A folder or a read-only file there is refused for good: no waiting for those.
        const DWORD attrs = ::GetFileAttributesW(path.c_str());
        const bool refused = attrs != INVALID_FILE_ATTRIBUTES &&
                             (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0;
        const bool held =
            !refused && (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
                         error == ERROR_LOCK_VIOLATION);
        if (!held || wait_ms > 1280) {
            return fail(ReplaceStep::Replace, path,
                        std::error_code(static_cast<int>(error), std::system_category()));
        }
        ::Sleep(static_cast<DWORD>(wait_ms));
    }
}

void make_private_folder(const fs::path& path, std::error_code& ec) {
    // A folder under the user's profile carries the profile's rights: the user, the system
    // and administrators. Nothing is loosened by creating it.
    ec.clear();
    fs::create_directories(path, ec);
    if (ec) return;
    if (!fs::is_directory(path, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
}

// --- reading ---

InFile::~InFile() {
    close();
}

InFile::InFile(InFile&& other) noexcept : handle_(other.handle_), info_(other.info_) {
    other.handle_ = -1;
}

InFile& InFile::operator=(InFile&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        info_ = other.info_;
        other.handle_ = -1;
    }
    return *this;
}

InFile InFile::open(const fs::path& path, std::error_code& ec) {
    InFile f;
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        ec = last_error();
        return f;
    }
    f.handle_ = as_int(h);
    if (!info_of(h, f.info_, ec)) {
        // Pipes and consoles have no file information: they are not regular files either.
        f.close();
        ec = make_error_code(FileError::not_regular);
        return f;
    }
    if (f.info_.kind != FileKind::Regular) {
        ec = f.info_.kind == FileKind::Directory ? std::make_error_code(std::errc::is_a_directory)
                                                 : make_error_code(FileError::not_regular);
        f.close();
        return f;
    }
    return f;
}

bool InFile::is_open() const {
    return handle_ != -1;
}

std::ptrdiff_t InFile::read(void* buf, std::size_t n, std::error_code& ec) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    if (!::ReadFile(as_handle(handle_), buf, want, &got, nullptr)) {
        ec = last_error();
        return -1;
    }
    return static_cast<std::ptrdiff_t>(got);
}

void InFile::close() {
    if (handle_ != -1) ::CloseHandle(as_handle(handle_));
    handle_ = -1;
}

// --- writing ---

OutFile::~OutFile() {
    if (handle_ != -1) ::CloseHandle(as_handle(handle_));
}

OutFile::OutFile(OutFile&& other) noexcept : handle_(other.handle_) {
    other.handle_ = -1;
}

OutFile& OutFile::operator=(OutFile&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) ::CloseHandle(as_handle(handle_));
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

OutFile OutFile::open(const fs::path& path, OutMode mode, Access, bool follow_links,
                      std::error_code& ec) {
    OutFile f;
    // Appending handles write at the end whatever the position; the file is emptied only
    // after the check for a link, so a refused link's target is left as it was.
    const DWORD access = mode == OutMode::Append ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_WRITE;
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE h =
        ::CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        ec = last_error();
        return f;
    }
    f.handle_ = as_int(h);
    if (!follow_links) {
        BY_HANDLE_FILE_INFORMATION fi{};
        if (::GetFileInformationByHandle(h, &fi) &&
            (fi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            ::CloseHandle(h);
            f.handle_ = -1;
            ec = make_error_code(FileError::is_link);
            return f;
        }
    }
    if (mode == OutMode::Truncate && !::SetEndOfFile(h)) {
        ec = last_error();
        ::CloseHandle(h);
        f.handle_ = -1;
        return f;
    }
    ec.clear();
    return f;
}

bool OutFile::is_open() const {
    return handle_ != -1;
}

bool OutFile::write_all(std::string_view data, std::error_code& ec) {
    return write_handle(as_handle(handle_), data, ec);
}

FileInfo OutFile::info(std::error_code& ec) const {
    FileInfo info;
    info_of(as_handle(handle_), info, ec);
    return info;
}

void OutFile::close(std::error_code& ec) {
    ec.clear();
    if (handle_ == -1) return;
    if (!::CloseHandle(as_handle(handle_))) ec = last_error();
    handle_ = -1;
}

}  // namespace ruvo::os
