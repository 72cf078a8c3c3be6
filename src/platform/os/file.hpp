#pragma once
// Files as the portable modules need them: durable replacement, reading only regular files,
// writing without surprises, and what a file is (kind, size, identity).

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace ruvo::os {

// Who may read a file this program creates: the owner alone, or the usual (owner writes,
// others read) as the system's defaults allow.
enum class Access { Private, Shared };

// Errors of these functions that have no system code of their own.
enum class FileError {
    not_regular = 1,  // a device, pipe or socket where a regular file was wanted
    is_link,          // a symbolic link where the file itself was wanted
};
const std::error_category& file_category();
std::error_code make_error_code(FileError e);

// The same file, whatever name or link leads to it.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    auto operator<=>(const FileId&) const = default;
};

enum class FileKind { Regular, Directory, Other };

struct FileInfo {
    FileKind kind = FileKind::Other;
    std::uint64_t size = 0;
    FileId id;
    // Permission bits in the POSIX layout (0644 and the like); on systems without them, a
    // read-only file is 0444 and others 0644 (folders 0755).
    std::uint32_t permissions = 0;
};

// What `path` is, following links.
FileInfo file_info(const std::filesystem::path& path, std::error_code& ec);

// The step of a durable replacement that failed, for the caller's message.
enum class ReplaceStep { Create, Write, Flush, Replace };
struct ReplaceFailure {
    ReplaceStep step = ReplaceStep::Create;
    std::filesystem::path file;  // the temporary for the first three steps, else the target
    std::error_code error;
};

// Writes `data` to a new temporary beside `path`, flushes it to the disk and renames it over
// `path`: a crash leaves either the old file or the new one, never half of one, and a link at
// `path` is replaced rather than written through. Missing parent folders are not created.
// True on success; on failure the temporary is gone and `failure` says what went wrong.
bool replace_file(const std::filesystem::path& path, std::string_view data, Access access,
                  ReplaceFailure& failure);

// Creates `path` (and missing parents) readable by the owner alone, and takes away what others
// may do with it if it already exists.
void make_private_folder(const std::filesystem::path& path, std::error_code& ec);

// A regular file open for reading. Opening refuses folders (errc::is_a_directory) and devices,
// pipes and sockets (FileError::not_regular) without blocking on them.
class InFile {
  public:
    InFile() = default;
    ~InFile();
    InFile(InFile&& other) noexcept;
    InFile& operator=(InFile&& other) noexcept;
    InFile(const InFile&) = delete;
    InFile& operator=(const InFile&) = delete;

    static InFile open(const std::filesystem::path& path, std::error_code& ec);

    bool is_open() const;
    const FileInfo& info() const { return info_; }
    // Up to `n` bytes; 0 at the end of the file, -1 with `ec` set on an error.
    std::ptrdiff_t read(void* buf, std::size_t n, std::error_code& ec);
    void close();

  private:
    std::intptr_t handle_ = -1;
    FileInfo info_;
};

// How OutFile::open treats what is already there.
enum class OutMode {
    Truncate,  // start empty
    Append,    // write after what the file holds
};

// A file open for writing, created when missing.
class OutFile {
  public:
    OutFile() = default;
    ~OutFile();
    OutFile(OutFile&& other) noexcept;
    OutFile& operator=(OutFile&& other) noexcept;
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;

    // With `follow_links` false, a symbolic link at `path` is refused (FileError::is_link)
    // instead of writing to wherever it points: for files in folders others may write to.
    static OutFile open(const std::filesystem::path& path, OutMode mode, Access access,
                        bool follow_links, std::error_code& ec);

    bool is_open() const;
    // Every byte, or false with `ec` set.
    bool write_all(std::string_view data, std::error_code& ec);
    // What the open file is.
    FileInfo info(std::error_code& ec) const;
    // Reports a failure to write out what was buffered.
    void close(std::error_code& ec);

  private:
    std::intptr_t handle_ = -1;
};

}  // namespace ruvo::os

template <>
struct std::is_error_code_enum<ruvo::os::FileError> : std::true_type {};
