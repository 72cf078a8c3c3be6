#include "tools/files/zip_tool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "tools/files/deflate_ahead.hpp"
#include "tools/files/file_tools.hpp"
#include "tools/files/undo_store.hpp"

namespace ruvo::tools {

namespace fs = std::filesystem;
using util::Error;

namespace {

// DOS date of 1980-01-01 (year 0, month 1, day 1) at 00:00:00: the format's zero time.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t kDosTime = 0;

// zlib's own default level, the one Info-ZIP's `zip -6` and Python's zipfile use. libzip's
// default is 9, which on the benchmark tree (bench/zip_find_compare.sh) made the archive 0.1%
// smaller for twice the time.
constexpr int kLevel = 6;

// Files up to this size are deflated by worker threads ahead of the writer, with at most
// kAheadBytes of them in memory at a time; larger ones libzip deflates as it writes them.
constexpr std::uint64_t kAheadMaxFile = 8u << 20;
constexpr std::uint64_t kAheadBytes = 32u << 20;

// An end-of-central-directory record and nothing else: a valid archive with no entries.
constexpr unsigned char kEmptyArchive[22] = {'P', 'K', 5, 6};

using FileId = std::pair<dev_t, ino_t>;

Error writer_error(zip_t* za) {
    return Error(zip_error_strerror(zip_get_error(za)));
}

Error entry_error(const fs::path& p, int err) {
    return Error(lossy_path_text(p) + ": " + std::strerror(err));
}

util::Result<void> set_entry_options(zip_t* za, zip_int64_t idx, zip_source_t* src) {
    if (idx < 0) {
        zip_source_free(src);
        return writer_error(za);
    }
    auto i = static_cast<zip_uint64_t>(idx);
    if (zip_set_file_compression(za, i, ZIP_CM_DEFLATE, kLevel) != 0 ||
        zip_file_set_dostime(za, i, kDosTime, kDosDate, 0) != 0) {
        return writer_error(za);
    }
    return {};
}

util::Result<void> add_file(zip_t* za, const fs::path& file, const std::string& name) {
    // The source reads and deflates the file when the archive is written out.
    zip_source_t* src = zip_source_file(za, file.c_str(), 0, -1);
    if (src == nullptr) return writer_error(za);
    return set_entry_options(za, zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8), src);
}

// A file deflated ahead by a DeflateAhead worker, as a libzip source. Its stat names Deflate
// as the data's method, so libzip copies the data as it is, with the CRC and sizes given
// here; its attributes are the ones libzip's own file source gives. The entry is therefore
// the same, byte for byte, as add_file makes.
struct ReadySource {
    DeflateAhead* ahead;
    std::size_t job;
    std::uint64_t size;  // at the walk, until the data has been read
    mode_t mode;
    bool opened = false;
    const std::vector<unsigned char>* data = nullptr;  // until closed
    std::size_t pos = 0;
    std::uint32_t crc = 0;
    zip_error_t error{};
};

zip_int64_t ready_source(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* s = static_cast<ReadySource*>(ud);
    switch (cmd) {
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(
                ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS,
                ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
        case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
            auto* a = ZIP_SOURCE_GET_ARGS(zip_file_attributes_t, data, len, &s->error);
            if (a == nullptr) return -1;
            zip_file_attributes_init(a);
            a->valid =
                ZIP_FILE_ATTRIBUTES_HOST_SYSTEM | ZIP_FILE_ATTRIBUTES_EXTERNAL_FILE_ATTRIBUTES;
            a->host_system = ZIP_OPSYS_UNIX;
            a->external_file_attributes =
                (static_cast<zip_uint32_t>(s->mode) << 16) | ((s->mode & S_IWUSR) ? 0 : 1);
            return 0;
        }
        case ZIP_SOURCE_STAT: {
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &s->error);
            if (st == nullptr) return -1;
            zip_stat_init(st);
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
            st->size = s->size;
            st->comp_method = ZIP_CM_DEFLATE;
            st->encryption_method = ZIP_EM_NONE;
            if (s->opened) {  // asked again once the data has been read
                st->valid |= ZIP_STAT_CRC;
                st->crc = s->crc;
            }
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_OPEN: {
            if (s->opened) {  // libzip reads each entry's data once
                zip_error_set(&s->error, ZIP_ER_INTERNAL, 0);
                return -1;
            }
            const DeflateAhead::Result& r = s->ahead->wait(s->job);
            if (r.open_errno != 0 || r.read_errno != 0) {
                zip_error_set(&s->error, r.open_errno != 0 ? ZIP_ER_OPEN : ZIP_ER_READ,
                              r.open_errno != 0 ? r.open_errno : r.read_errno);
                return -1;
            }
            s->opened = true;
            s->data = &r.data;
            s->size = r.size;
            s->crc = r.crc;
            return 0;
        }
        case ZIP_SOURCE_READ: {
            if (s->data == nullptr) {
                zip_error_set(&s->error, ZIP_ER_INTERNAL, 0);
                return -1;
            }
            const std::size_t n = std::min<std::size_t>(len, s->data->size() - s->pos);
            std::memcpy(data, s->data->data() + s->pos, n);
            s->pos += n;
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE:
            // Only the CRC and size are asked for after this; the data goes.
            s->data = nullptr;
            s->ahead->release(s->job);
            return 0;
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&s->error, data, len);
        case ZIP_SOURCE_FREE:
            s->ahead->release(s->job);
            zip_error_fini(&s->error);
            delete s;
            return 0;
        default:
            zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

util::Result<void> add_ready_file(zip_t* za, DeflateAhead& ahead, const fs::path& file,
                                  const struct stat& st, const std::string& name) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    auto* rs = new ReadySource{&ahead, ahead.add(file.native(), size), size, st.st_mode};
    zip_error_init(&rs->error);
    zip_source_t* src = zip_source_function(za, ready_source, rs);
    if (src == nullptr) {
        zip_error_fini(&rs->error);
        delete rs;
        return writer_error(za);
    }
    return set_entry_options(za, zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8), src);
}

util::Result<void> add_dir(zip_t* za, const std::string& name) {
    zip_int64_t idx = zip_dir_add(za, (name + "/").c_str(), ZIP_FL_ENC_UTF_8);
    if (idx < 0) return writer_error(za);
    if (zip_file_set_dostime(za, static_cast<zip_uint64_t>(idx), kDosTime, kDosDate, 0) != 0) {
        return writer_error(za);
    }
    return {};
}

struct Walk {
    zip_t* za;
    DeflateAhead& ahead;
    bool exclude_dest;
    FileId dest_id;
    std::size_t files = 0;
};

// Depth first with an explicit stack; entry names are relative to `root` with "/" separators.
util::Result<void> add_tree(Walk& w, const fs::path& root) {
    std::vector<std::pair<fs::path, std::string>> stack{{root, ""}};
    std::set<FileId> seen;
    struct stat st {};
    if (::stat(root.c_str(), &st) == 0) seen.insert({st.st_dev, st.st_ino});

    while (!stack.empty()) {
        auto [dir, prefix] = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec) return Error("reading " + lossy_path_text(dir), Error(ec.message()));
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) return Error(ec.message());
            const fs::path& entry = it->path();
            if (::stat(entry.c_str(), &st) != 0) return entry_error(entry, errno);
            FileId id{st.st_dev, st.st_ino};
            // The archive never goes into itself, whatever name or link leads to it.
            if (w.exclude_dest && id == w.dest_id) continue;

            const std::string name = prefix + lossy_path_text(entry.filename());
            if (S_ISDIR(st.st_mode)) {
                if (auto r = add_dir(w.za, name); !r.ok()) return r;
                // A link back to a folder already walked would otherwise loop forever.
                if (seen.insert(id).second) stack.emplace_back(entry, name + "/");
            } else if (S_ISREG(st.st_mode)) {
                auto r = static_cast<std::uint64_t>(st.st_size) <= kAheadMaxFile
                             ? add_ready_file(w.za, w.ahead, entry, st, name)
                             : add_file(w.za, entry, name);
                if (!r.ok()) return r;
                ++w.files;
            }
            // Pipes, sockets and devices hold no file contents to archive (a pipe would
            // block the writer for ever), so they are left out.
        }
        if (ec) return Error(ec.message());
    }
    return {};
}

std::string entry_name_of_file(const fs::path& source) {
    fs::path name = source.filename();
    if (name.empty() || name == "." || name == "..") return "file";
    return lossy_path_text(name);
}

}  // namespace

ToolResult zip_path(const std::string& source, const std::string& dest, const CallEnv& env) {
    struct stat src_st {};
    if (source.empty() || ::stat(source.c_str(), &src_st) != 0) {
        return Error("source does not exist: " + source);
    }
    if (!S_ISDIR(src_st.st_mode) && !S_ISREG(src_st.st_mode)) {
        return Error("source is not a file or folder: " + source);
    }

    // Truncating the destination would destroy the very file being archived.
    struct stat existing {};
    if (S_ISREG(src_st.st_mode) && ::stat(dest.c_str(), &existing) == 0 &&
        existing.st_dev == src_st.st_dev && existing.st_ino == src_st.st_ino) {
        return Error("creating " + dest, Error("the archive would overwrite its own source"));
    }
    if (auto kept = keep_for_undo(env, "zip_path", dest); !kept) return kept.error();
    const WrittenNote noted{env, dest};

    std::error_code ec;
    fs::path parent = fs::path(dest).parent_path();
    if (!parent.empty()) fs::create_directories(parent, ec);
    int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Error("creating " + dest, Error(std::strerror(errno)));
    struct stat dest_st {};
    bool have_dest = ::fstat(fd, &dest_st) == 0;
    ::close(fd);

    // Declared before the archive: its sources use it until the archive is closed or discarded.
    DeflateAhead ahead(kLevel, std::clamp(std::thread::hardware_concurrency(), 1u, 8u),
                       kAheadBytes);
    int open_err = 0;
    zip_t* za = zip_open(dest.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &open_err);
    if (za == nullptr) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, open_err);
        Error err("creating " + dest, Error(zip_error_strerror(&ze)));
        zip_error_fini(&ze);
        return err;
    }

    Walk walk{za, ahead, have_dest, {dest_st.st_dev, dest_st.st_ino}};
    util::Result<void> added = S_ISDIR(src_st.st_mode)
                                   ? add_tree(walk, fs::path(source))
                                   : add_file(za, fs::path(source), entry_name_of_file(source));
    if (!added.ok()) {
        zip_discard(za);
        return added.error();
    }
    if (S_ISREG(src_st.st_mode)) walk.files = 1;

    const bool empty = zip_get_num_entries(za, 0) == 0;
    ahead.start();
    if (zip_close(za) != 0) {
        Error err = writer_error(za);
        zip_discard(za);
        return err;
    }
    // The writer deletes an archive left without entries; an empty folder still gets one.
    if (empty) {
        fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return Error("creating " + dest, Error(std::strerror(errno)));
        bool ok = ::write(fd, kEmptyArchive, sizeof kEmptyArchive) ==
                  static_cast<ssize_t>(sizeof kEmptyArchive);
        if (::close(fd) != 0) ok = false;
        if (!ok) return Error(std::strerror(errno));
    }
    return "Created zip " + dest + " with " + std::to_string(walk.files) + " file(s).";
}

}  // namespace ruvo::tools
