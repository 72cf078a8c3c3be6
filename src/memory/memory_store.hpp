#pragma once
// Long-term notes kept in memory.json and the lexical recall over them.
//
// The store is one list in stored order behind a mutex. Every change is written through to
// the file at once; a failed write is ignored and the in-memory list stays current.
// All members may be called from any thread.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/clock.hpp"
#include "util/json_io.hpp"

namespace ruvo::memory {

using util::Json;

struct Memory {
    std::string id;     // random v4 UUID
    std::string kind;   // "fact", "preference", "skill", "episode" by convention
    std::string title;  // with `kind`, identifies the note for de-duplication
    std::string content;
    std::vector<std::string> tags;
    std::uint64_t created_at = 0;  // epoch ms
    std::uint32_t uses = 0;        // how many searches returned the note
    std::uint64_t last_used = 0;   // epoch ms of the last creation, update or recall
    std::uint8_t importance = 5;   // 1..10
    // Where outside content came from when the note was saved in a turn that had read it
    // ("taintSource"); empty for a note of the user's own turns.
    std::string taint_source;

    bool operator==(const Memory&) const = default;
};

inline constexpr std::size_t kMemoryCapacity = 500;
inline constexpr std::uint8_t kDefaultImportance = 5;
inline constexpr std::size_t kRecallToolLimit = 6;
inline constexpr std::size_t kAutoRecallLimit = 5;

// The file record: keys id, kind, title, content, tags, createdAt, uses, lastUsed, importance.
Json to_json(const Memory& m);
Json to_json(const std::vector<Memory>& notes);
// nullopt when a required member (id, kind, title, content, createdAt) is missing or any
// member has the wrong type or range; absent tags/uses/lastUsed/importance take defaults.
std::optional<Memory> memory_from_json(const Json& j);

// Lower-case word tokens without stop words and one-byte pieces, in order, with repeats.
std::vector<std::string> tokens(std::string_view text);

struct RankedNote {
    std::size_t index;  // position in the list that was ranked
    double score;
};

// The relevance ranking behind `search`: every note scoring above 0, best first, equal
// scores in list order. Empty when the query has no tokens. `now_ms` is the current time.
std::vector<RankedNote> rank_notes(const std::vector<Memory>& notes, std::string_view query,
                                   std::uint64_t now_ms);

// "- [kind] title: content\n" per note, the form shared by `recall` and the automatic recall;
// a note saved after reading outside content says so at its end.
std::string format_memory_lines(const std::vector<Memory>& notes);

class MemoryStore {
  public:
    // An empty store writing to `path`; nothing is read.
    MemoryStore(std::filesystem::path path, std::shared_ptr<util::Clock> clock);

    // Reads `path`; a missing, unreadable or malformed file (one bad record is enough)
    // gives an empty store, and the next save overwrites the file.
    static std::shared_ptr<MemoryStore> load(std::filesystem::path path,
                                             std::shared_ptr<util::Clock> clock);

    // Stores a note, or updates the first one of the same kind (exact) and title (trimmed,
    // lower-cased): its content, tags, importance and lastUsed change; id, title, createdAt
    // and uses stay. Importance is clamped to 1..10. Beyond the capacity the notes least
    // recently active are dropped. Saves and returns a copy of the stored note.
    // `taint_source`: what outside content the saving turn had read, if any (kept with the
    // note; an update takes the new value).
    Memory add(const std::string& kind, const std::string& title, const std::string& content,
               std::vector<std::string> tags, std::uint8_t importance,
               std::string taint_source = {});

    // Up to `limit` notes, best first. Each returned note counts as used (uses + 1, lastUsed
    // now) and the store is saved; an empty result changes and saves nothing.
    std::vector<Memory> search(std::string_view query, std::size_t limit);

    // All notes, newest createdAt first; ties keep stored order.
    std::vector<Memory> list() const;

    // Removes every note and saves (the file becomes an empty array).
    void clear();

    // Writes the whole list; a failure is ignored.
    void save();

    // Writes now what a search changed and has not reached the file yet.
    void flush();

    ~MemoryStore();
    MemoryStore(const MemoryStore&) = delete;
    MemoryStore& operator=(const MemoryStore&) = delete;

    // The notes in stored order.
    std::vector<Memory> snapshot() const;
    const std::filesystem::path& path() const { return path_; }

  private:
    // Called with mu_ held: a copy of the list and its generation number; the (slower)
    // serialising happens outside the lock.
    struct PendingWrite {
        std::vector<Memory> notes;
        std::uint64_t generation;
    };
    PendingWrite prepare_write_locked();
    // Called without mu_: writes unless a newer list has already reached the file.
    void write(const PendingWrite& w);

    std::filesystem::path path_;
    std::shared_ptr<util::Clock> clock_;

    mutable std::mutex mu_;
    std::vector<Memory> notes_;
    std::uint64_t generation_ = 0;

    bool dirty_ = false;  // a search changed use counts that are not on disk yet

    std::mutex write_mu_;
    std::uint64_t written_generation_ = 0;
    std::condition_variable written_cv_;

    // Use counts of a search reach the file from this thread, so recall never waits for it.
    void save_later();
    void writer_loop(std::stop_token stop);
    std::mutex bg_mu_;
    std::condition_variable_any bg_cv_;
    bool write_requested_ = false;
    std::jthread writer_;
};

}  // namespace ruvo::memory
