#pragma once
// The way back for files the agent replaces. Before a tool overwrites, appends to or deletes a
// file that the run did not create itself, the old file is copied into the data folder's
// "undo" store, under the run's id; the run can then be undone as a whole from its record.
//
// The store is size-capped: the copies of the oldest runs are given up first. A file too large
// for the cap (or one that cannot be copied) is not silently replaced: the user is asked.
//
// Undoing restores every kept file and removes every file the run created, but only where the
// file is still as the run left it: anything changed since (by the user or another program) is
// left alone and reported, so an undo never destroys later work.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/tool_registry.hpp"
#include "util/json_io.hpp"
#include "util/result.hpp"

namespace ruvo::tools {

inline constexpr std::uint64_t kUndoCapBytes = 512ull << 20;

// One file a run changed.
struct FileChange {
    std::string path;      // absolute
    bool created = false;  // the run made it (nothing to restore: undo removes it)
    std::string backup;    // the copy's file name in the run's folder (kept files only)
    // The file as the tool left it: size and modification time; unset until written.
    std::optional<std::uint64_t> size_after;
    std::optional<std::int64_t> mtime_after;
};

struct UndoReport {
    std::vector<std::string> restored;  // old contents put back
    std::vector<std::string> removed;   // files the run created, deleted again
    std::vector<std::string> kept;      // changed since the run (or gone): left as they are
    std::vector<std::string> failed;    // could not be put back (path: reason)
};

util::Json to_json(const UndoReport& report);

class UndoStore {
  public:
    // `dir` is the store's folder (data folder / "undo"); nothing is read yet.
    explicit UndoStore(std::filesystem::path dir, std::uint64_t cap_bytes = kUndoCapBytes);

    // Before `path` is replaced in run `run_id`: keeps a copy of the file as it is (or notes
    // that the run creates it, when it does not exist yet). A file the run already changed
    // needs nothing more. Fails when no copy could be kept (too large for the cap, unreadable,
    // no room): the caller then asks before going ahead.
    util::Result<void> before_change(const std::string& run_id, const std::filesystem::path& path);
    // After the tool wrote `path`: remembers how it was left.
    void after_change(const std::string& run_id, const std::filesystem::path& path);

    // The files run `run_id` changed, in the order of their first change.
    std::vector<FileChange> changes(const std::string& run_id) const;

    // Puts the run's files back as they were before it (see above) and forgets the run.
    util::Result<UndoReport> undo(const std::string& run_id);

    // Bytes of all copies kept.
    std::uint64_t kept_bytes() const;

    const std::filesystem::path& dir() const { return dir_; }

  private:
    std::filesystem::path run_dir(const std::string& run_id) const;
    std::vector<FileChange> read_manifest(const std::string& run_id) const;
    util::Result<void> write_manifest(const std::string& run_id,
                                      const std::vector<FileChange>& changes) const;
    // Gives up the copies of the oldest runs other than `keep_run` until `needed` more bytes fit.
    bool make_room(std::uint64_t needed, const std::string& keep_run);

    std::filesystem::path dir_;
    std::uint64_t cap_;
    mutable std::mutex mu_;
};

// One run's use of the store, as the file tools see it through CallEnv::undo.
class UndoJournal {
  public:
    UndoJournal(std::shared_ptr<UndoStore> store, std::string run_id, ApprovalFn approve);

    // Before `tool` replaces or deletes `path`. True when the old file is kept (or there is
    // none, or the run made it); when it cannot be kept, the user is asked, and false means
    // the file must not be touched.
    bool before_change(const std::string& tool, const std::filesystem::path& path,
                       const CallEnv& env);
    void after_change(const std::filesystem::path& path);

    // The files changed so far, for the run's record.
    std::vector<FileChange> changes() const;

  private:
    std::shared_ptr<UndoStore> store_;
    std::string run_id_;
    ApprovalFn approve_;
};

// For the file tools: asks `env.undo` (when set) before replacing `path`. An error when the
// file must not be touched.
util::Result<void> keep_for_undo(const CallEnv& env, const std::string& tool,
                                 const std::string& path);
void note_written(const CallEnv& env, const std::string& path);

// Tells the run's undo how a file was left when it goes out of scope, whether the tool
// succeeded or not (a failed write may have changed the file all the same).
struct WrittenNote {
    const CallEnv& env;
    std::string path;
    WrittenNote(const CallEnv& e, std::string p) : env(e), path(std::move(p)) {}
    WrittenNote(const WrittenNote&) = delete;
    WrittenNote& operator=(const WrittenNote&) = delete;
    ~WrittenNote() { note_written(env, path); }
};

}  // namespace ruvo::tools
