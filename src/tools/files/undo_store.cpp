/*
 * Keeps copies of files before a run overwrites them and puts them back on request. Each run has
 * its own folder under the store's directory, holding numbered copies and a JSON manifest that is
 * read from disk again on every call, so no record of a run stays in memory. Tools go through
 * keep_for_undo before a write and note_written after it; both reach the store through the run's
 * journal. undo then compares the file on disk with the state recorded in the second step. One
 * mutex guards the store's work on disk, and the private manifest and room helpers expect their
 * caller to hold it.
 */
#include "tools/files/undo_store.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "util/file_io.hpp"
#include "util/log.hpp"
#include "util/path_text.hpp"
#include "util/uuid.hpp"

namespace ruvo::tools {

namespace fs = std::filesystem;
using util::Error;
using util::Json;

namespace {

constexpr const char* kTarget = "ruvo_tools";
constexpr const char* kManifest = "manifest.json";

// Wall-clock time rather than a steady clock, because the value is stored in a manifest and must
// still make sense after a restart.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Size and modification time (in the clock's ticks) of the file `path` names (links followed).
std::optional<std::pair<std::uint64_t, std::int64_t>> file_state(const fs::path& path) {
    std::error_code ec;
    // A missing file, a folder and a failed query all come out as no state rather than as an
    // error.
    if (!fs::is_regular_file(path, ec) || ec) return std::nullopt;
    const auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    const auto time = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return std::pair{static_cast<std::uint64_t>(size),
                     static_cast<std::int64_t>(time.time_since_epoch().count())};
}

// Works on the text alone: `/a/b/../c.txt` becomes `/a/c.txt`, and links are not resolved.
// before_change and after_change must both use it, since they find a file's entry by comparing
// this text.
fs::path absolute_path(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    return ec ? p : abs.lexically_normal();
}

Json change_json(const FileChange& c) {
    Json j = {{"path", c.path}, {"created", c.created}};
    // Optional fields are left out when unset, and change_from_json turns a missing key back into
    // an empty or unset field.
    if (!c.backup.empty()) j["backup"] = c.backup;
    if (c.size_after) j["sizeAfter"] = *c.size_after;
    if (c.mtime_after) j["mtimeAfter"] = *c.mtime_after;
    return j;
}

std::optional<FileChange> change_from_json(const Json& j) {
    if (!j.is_object() || !j.contains("path") || !j["path"].is_string()) return std::nullopt;
    FileChange c;
    c.path = j["path"].get<std::string>();
    c.created = j.value("created", false);
    c.backup = j.value("backup", std::string());
    // Only a plain file name inside the run's folder.
    if (c.backup.find('/') != std::string::npos || c.backup == "." || c.backup == "..")
        return std::nullopt;
    if (j.contains("sizeAfter") && j["sizeAfter"].is_number_unsigned())
        c.size_after = j["sizeAfter"].get<std::uint64_t>();
    if (j.contains("mtimeAfter") && j["mtimeAfter"].is_number_integer())
        c.mtime_after = j["mtimeAfter"].get<std::int64_t>();
    return c;
}

// Bytes of the copies in one run folder.
std::uint64_t folder_bytes(const fs::path& dir) {
    std::uint64_t total = 0;
    std::error_code ec;
    // If the folder is missing or cannot be opened, the iterator starts at its end and the total
    // is 0.
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (e.path().filename() == kManifest) continue;
        std::error_code size_ec;
        const auto n = e.file_size(size_ec);
        if (!size_ec) total += n;
    }
    return total;
}

// The id becomes a folder name below the store, so path separators and dots are refused; otherwise
// an id such as `..` would name a folder outside it. The public calls that take a run id check
// this before they build a path.
bool safe_run_id(const std::string& id) {
    if (id.empty()) return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

Json to_json(const UndoReport& r) {
    return Json{
        {"restored", r.restored}, {"removed", r.removed}, {"kept", r.kept}, {"failed", r.failed}};
}

UndoStore::UndoStore(fs::path dir, std::uint64_t cap_bytes)
    : dir_(std::move(dir)), cap_(cap_bytes) {}

fs::path UndoStore::run_dir(const std::string& run_id) const {
    return dir_ / run_id;
}

// The caller holds mu_, which is not recursive, so this must not lock it again. A missing or
// unreadable manifest gives an empty list, the same as a run with no changes, and entries that do
// not parse are dropped.
std::vector<FileChange> UndoStore::read_manifest(const std::string& run_id) const {
    std::vector<FileChange> out;
    auto j = util::read_json_file(run_dir(run_id) / kManifest);
    if (!j || !j->is_object() || !(*j)["changes"].is_array()) return out;
    for (const auto& c : (*j)["changes"]) {
        if (auto parsed = change_from_json(c)) out.push_back(std::move(*parsed));
    }
    return out;
}

// Rewrites the whole manifest from `changes`, so the caller must pass the full list and not just
// the new entry. The caller holds mu_.
util::Result<void> UndoStore::write_manifest(const std::string& run_id,
                                             const std::vector<FileChange>& changes) const {
    Json arr = Json::array();
    for (const auto& c : changes) arr.push_back(change_json(c));
    auto existing = util::read_json_file(run_dir(run_id) / kManifest);
    // The start time of an existing manifest is carried over, so later changes in the same run do
    // not move it.
    const std::int64_t started =
        existing && existing->is_object() ? existing->value("startedMs", now_ms()) : now_ms();
    return util::write_json_file(run_dir(run_id) / kManifest,
                                 Json{{"startedMs", started}, {"changes", arr}});
}

std::uint64_t UndoStore::kept_bytes() const {
    std::lock_guard lock(mu_);
    std::uint64_t total = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_, ec)) {
        if (e.is_directory(ec)) total += folder_bytes(e.path());
    }
    return total;
}

// Deletes whole run folders, one at a time, until the new copy fits. With a cap of 512 MiB, 500
// held and 100 needed, giving up a 200 MiB folder leaves 300, and 300 + 100 fits, so the loop
// stops there. The caller holds mu_.
bool UndoStore::make_room(std::uint64_t needed, const std::string& keep_run) {
    // Checked before anything is deleted: a file larger than the whole cap would not fit even in
    // an empty store.
    if (needed > cap_) return false;
    struct RunFolder {
        std::int64_t started;
        fs::path dir;
        std::uint64_t bytes;
    };
    std::vector<RunFolder> folders;
    std::uint64_t total = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_, ec)) {
        if (!e.is_directory(ec)) continue;
        const std::uint64_t bytes = folder_bytes(e.path());
        // The current run's folder counts towards the total but is never a candidate for deletion,
        // so a run whose own copies fill the cap gets false here.
        total += bytes;
        if (e.path().filename() == keep_run) continue;
        auto m = util::read_json_file(e.path() / kManifest);
        const std::int64_t started = m && m->is_object() ? m->value("startedMs", 0) : 0;
        folders.push_back({started, e.path(), bytes});
    }
    std::sort(folders.begin(), folders.end(),
              [](const RunFolder& a, const RunFolder& b) { return a.started < b.started; });
    for (const auto& f : folders) {
        if (total + needed <= cap_) break;
        std::error_code rm_ec;
        fs::remove_all(f.dir, rm_ec);
        // A folder that could not be removed still counts in full, and the next one is tried.
        if (rm_ec) continue;
        total -= f.bytes;
        util::log_info(kTarget, "oldest undo copies given up for room",
                       {{"run", f.dir.filename().string()}});
    }
    return total + needed <= cap_;
}

util::Result<void> UndoStore::before_change(const std::string& run_id, const fs::path& path) {
    if (!safe_run_id(run_id)) return Error("no run to keep the old file for");
    const fs::path abs = absolute_path(path);
    // The manifest keeps paths as UTF-8, whatever the system's own narrow encoding.
    const std::string abs_text = util::utf8_bytes_of(abs);
    // Held from reading the manifest to writing it back, so that two calls at once cannot
    // overwrite each other's entries or claim the same room.
    std::lock_guard lock(mu_);
    auto changes = read_manifest(run_id);
    for (const auto& c : changes) {
        if (c.path == abs_text) return {};  // kept (or made) earlier in this run
    }
    std::error_code ec;
    FileChange change{.path = abs_text};
    const auto status = fs::status(abs, ec);
    if (ec || !fs::exists(status)) {
        change.created = true;
    } else {
        if (!fs::is_regular_file(status)) return Error("not a plain file: " + abs_text);
        const auto state = file_state(abs);
        if (!state) return Error("cannot read " + abs_text);
        // Room is made before the copy starts, and passing this run's id protects the copies it
        // has already made.
        if (!make_room(state->first, run_id))
            return Error("too large to keep a copy of (" + std::to_string(state->first) +
                         " bytes; the undo store holds " + std::to_string(cap_) + ")");
        fs::create_directories(run_dir(run_id), ec);
        // The number follows the count of manifest entries, and created files use one up too:
        // after one created and one kept file, the next copy is `3.bak`.
        change.backup = std::to_string(changes.size() + 1) + ".bak";
        fs::copy_file(abs, run_dir(run_id) / change.backup, fs::copy_options::overwrite_existing,
                      ec);
        if (ec) {
            // A separate error code, so that removing the partial copy does not replace the copy
            // error reported below.
            std::error_code rm_ec;
            fs::remove(run_dir(run_id) / change.backup, rm_ec);
            return Error("could not copy " + abs_text, Error(ec.message()));
        }
        // The copy is readable and writable by the owner only, whatever mode the original had.
        fs::permissions(run_dir(run_id) / change.backup,
                        fs::perms::owner_read | fs::perms::owner_write, ec);
    }
    changes.push_back(change);
    // For a created file no copy was made, so the run's folder may not exist yet, and the manifest
    // needs it.
    fs::create_directories(run_dir(run_id), ec);
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::permissions(run_dir(run_id), fs::perms::owner_all, ec);
    auto written = write_manifest(run_id, changes);
    // A new file destroys nothing: without the note, undo only cannot remove it again.
    if (change.created) return {};
    return written;
}

// Runs after each write, so the recorded state is that of the run's latest write, not its first. A
// path that before_change did not record is ignored.
void UndoStore::after_change(const std::string& run_id, const fs::path& path) {
    if (!safe_run_id(run_id)) return;
    const fs::path abs = absolute_path(path);
    std::lock_guard lock(mu_);
    auto changes = read_manifest(run_id);
    for (auto& c : changes) {
        if (c.path != util::utf8_bytes_of(abs)) continue;
        if (auto state = file_state(abs)) {
            c.size_after = state->first;
            c.mtime_after = state->second;
        } else {
            // The file is gone, for example because the tool deleted it. With no state recorded,
            // undo puts the old copy back only if nothing is at that path by then.
            c.size_after.reset();
            c.mtime_after.reset();
        }
        (void)write_manifest(run_id, changes);
        return;
    }
}

std::vector<FileChange> UndoStore::changes(const std::string& run_id) const {
    if (!safe_run_id(run_id)) return {};
    std::lock_guard lock(mu_);
    return read_manifest(run_id);
}

util::Result<UndoReport> UndoStore::undo(const std::string& run_id) {
    if (!safe_run_id(run_id)) return Error("no file changes recorded for this run");
    std::lock_guard lock(mu_);
    const auto changes = read_manifest(run_id);
    if (changes.empty()) return Error("no file changes recorded for this run");
    UndoReport report;
    // Newest first, so that a file changed twice ends as it was before the first change.
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
        const FileChange& c = *it;
        const fs::path where = util::path_from_utf8(c.path);
        const auto now = file_state(where);
        // True only if the file exists, a state was recorded and both values match. A file left at
        // 120 bytes and later saved at 125 fails on size; an edit that keeps the size is noticed
        // by its modification time.
        const bool as_left = now && c.size_after && c.mtime_after && now->first == *c.size_after &&
                             now->second == *c.mtime_after;
        std::error_code ec;
        if (c.created) {
            if (!as_left) {
                // A created file that is already gone needs no removal and appears in none of the
                // report's lists.
                if (now) report.kept.push_back(c.path);
                continue;
            }
            fs::remove(where, ec);
            if (ec) {
                report.failed.push_back(c.path + ": " + ec.message());
            } else {
                report.removed.push_back(c.path);
            }
            continue;
        }
        // A replaced file goes back over the run's own version, or where it is gone; a version
        // someone saved since is theirs.
        if (!as_left && now) {
            report.kept.push_back(c.path);
            continue;
        }
        auto old = util::read_file(run_dir(run_id) / c.backup);
        if (!old) {
            report.failed.push_back(c.path + ": the kept copy is gone");
            continue;
        }
        // The folder may have been deleted along with the file. An error here is not checked,
        // because the write that follows then fails and is reported.
        fs::create_directories(where.parent_path(), ec);
        if (auto w = util::write_file_atomic(where, *old); !w) {
            report.failed.push_back(c.path + ": " + w.error().message);
        } else {
            report.restored.push_back(c.path);
        }
    }
    std::error_code ec;
    fs::remove_all(run_dir(run_id), ec);
    return report;
}

UndoJournal::UndoJournal(std::shared_ptr<UndoStore> store, std::string run_id, ApprovalFn approve)
    : store_(std::move(store)), run_id_(std::move(run_id)), approve_(std::move(approve)) {}

// Asks the user only when the store could not keep the file. The store's lock is released by then,
// so an open question does not hold up other runs.
bool UndoJournal::before_change(const std::string& tool, const fs::path& path, const CallEnv& env) {
    auto kept = store_->before_change(run_id_, path);
    if (kept) return true;
    util::log_warn(kTarget, "no undo copy of a file about to be replaced",
                   {{"tool", tool}, {"error", kept.error().full()}});
    // Without an approval callback the answer is no, and the file stays untouched.
    return approve_ &&
           approve_(
               tool, "Replace " + util::utf8_of(path) + " without a way back",
               "RUVO could not keep a copy of the old file for undo: " + kept.error().message + ".",
               env);
}

void UndoJournal::after_change(const fs::path& path) {
    store_->after_change(run_id_, path);
}

std::vector<FileChange> UndoJournal::changes() const {
    return store_->changes(run_id_);
}

// Must come before the write, with note_written after it. Without a journal in `env` nothing is
// recorded and the write may go ahead; an error means the tool must leave the file alone.
util::Result<void> keep_for_undo(const CallEnv& env, const std::string& tool,
                                 const std::string& path) {
    if (env.undo == nullptr) return {};
    if (env.undo->before_change(tool, util::path_from_utf8(path), env)) return {};
    return Error("The user did not allow replacing " + path +
                 " without a copy to undo it; it was left unchanged.");
}

void note_written(const CallEnv& env, const std::string& path) {
    if (env.undo != nullptr) env.undo->after_change(util::path_from_utf8(path));
}

}  // namespace ruvo::tools
