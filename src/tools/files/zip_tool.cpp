#include "tools/files/zip_tool.hpp"

#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os/file.hpp"
#include "tools/files/deflate_ahead.hpp"
#include "tools/files/file_tools.hpp"
#include "tools/files/undo_store.hpp"
#include "util/path_text.hpp"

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

using os::FileId;

// The type bits of a regular file in a POSIX mode, which libzip's own file source puts in an
// entry's external attributes beside the permissions.
constexpr std::uint32_t kRegularFileType = 0100000;
constexpr std::uint32_t kOwnerWrite = 0200;

Error writer_error(zip_t* za) {
    return Error(zip_error_strerror(zip_get_error(za)));
}

Error entry_error(const fs::path& p, const std::error_code& ec) {
    return Error(lossy_path_text(p) + ": " + ec.message());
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
    zip_source_t* src = zip_source_file(za, util::utf8_bytes_of(file).c_str(), 0, -1);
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
    std::uint32_t mode;  // type and permission bits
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
                (static_cast<zip_uint32_t>(s->mode) << 16) | ((s->mode & kOwnerWrite) ? 0 : 1);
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
                                  const os::FileInfo& st, const std::string& name) {
    const std::uint64_t size = st.size;
    auto* rs =
        new ReadySource{&ahead, ahead.add(file, size), size, kRegularFileType | st.permissions};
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
    std::error_code stat_ec;
    if (os::FileInfo root_st = os::file_info(root, stat_ec); !stat_ec) seen.insert(root_st.id);

    while (!stack.empty()) {
        auto [dir, prefix] = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec) return Error("reading " + lossy_path_text(dir), Error(ec.message()));
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) return Error(ec.message());
            const fs::path& entry = it->path();
            const os::FileInfo st = os::file_info(entry, stat_ec);
            if (stat_ec) return entry_error(entry, stat_ec);
            const FileId id = st.id;
            // The archive never goes into itself, whatever name or link leads to it.
            if (w.exclude_dest && id == w.dest_id) continue;

            const std::string name = prefix + lossy_path_text(entry.filename());
            if (st.kind == os::FileKind::Directory) {
                if (auto r = add_dir(w.za, name); !r.ok()) return r;
                // A link back to a folder already walked would otherwise loop forever.
                if (seen.insert(id).second) stack.emplace_back(entry, name + "/");
            } else if (st.kind == os::FileKind::Regular) {
                auto r = st.size <= kAheadMaxFile ? add_ready_file(w.za, w.ahead, entry, st, name)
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
    const fs::path source_path = util::path_from_utf8(source);
    const fs::path dest_path = util::path_from_utf8(dest);
    std::error_code ec;
    const os::FileInfo src_st = source.empty() ? os::FileInfo{} : os::file_info(source_path, ec);
    if (source.empty() || ec) return Error("source does not exist: " + source);
    const bool src_dir = src_st.kind == os::FileKind::Directory;
    const bool src_file = src_st.kind == os::FileKind::Regular;
    if (!src_dir && !src_file) return Error("source is not a file or folder: " + source);

    // Truncating the destination would destroy the very file being archived.
    if (src_file) {
        const os::FileInfo existing = os::file_info(dest_path, ec);
        if (!ec && existing.id == src_st.id)
            return Error("creating " + dest, Error("the archive would overwrite its own source"));
    }
    if (auto kept = keep_for_undo(env, "zip_path", dest); !kept) return kept.error();
    const WrittenNote noted{env, dest};

    fs::path parent = dest_path.parent_path();
    if (!parent.empty()) fs::create_directories(parent, ec);
    os::FileInfo dest_st;
    bool have_dest = false;
    {
        os::OutFile out =
            os::OutFile::open(dest_path, os::OutMode::Truncate, os::Access::Shared, true, ec);
        if (ec) return Error("creating " + dest, Error(ec.message()));
        dest_st = out.info(ec);
        have_dest = !ec;
        out.close(ec);
    }

    // Declared before the archive: its sources use it until the archive is closed or discarded.
    DeflateAhead ahead(kLevel, std::clamp(std::thread::hardware_concurrency(), 1u, 8u),
                       kAheadBytes);
    int open_err = 0;
    zip_t* za =
        zip_open(util::utf8_bytes_of(dest_path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &open_err);
    if (za == nullptr) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, open_err);
        Error err("creating " + dest, Error(zip_error_strerror(&ze)));
        zip_error_fini(&ze);
        return err;
    }

    Walk walk{za, ahead, have_dest, dest_st.id};
    util::Result<void> added = src_dir ? add_tree(walk, source_path)
                                       : add_file(za, source_path, entry_name_of_file(source_path));
    if (!added.ok()) {
        zip_discard(za);
        return added.error();
    }
    if (src_file) walk.files = 1;

    const bool empty = zip_get_num_entries(za, 0) == 0;
    ahead.start();
    if (zip_close(za) != 0) {
        Error err = writer_error(za);
        zip_discard(za);
        return err;
    }
    // The writer deletes an archive left without entries; an empty folder still gets one.
    if (empty) {
        os::OutFile out =
            os::OutFile::open(dest_path, os::OutMode::Truncate, os::Access::Shared, true, ec);
        if (ec) return Error("creating " + dest, Error(ec.message()));
        const bool written = out.write_all(
            std::string_view(reinterpret_cast<const char*>(kEmptyArchive), sizeof kEmptyArchive),
            ec);
        std::error_code close_ec;
        out.close(close_ec);
        if (!written) return Error(ec.message());
        if (close_ec) return Error(close_ec.message());
    }
    return "Created zip " + dest + " with " + std::to_string(walk.files) + " file(s).";
}

}  // namespace ruvo::tools
