/*
 * Keeps a list of notes in memory, ranks them against a query by shared words, and stores the
 * whole list as one JSON array. Text is cut into lower-case tokens, and the ranking weighs rare
 * tokens higher, then adds small bonuses for importance, use and recency. Adding, clearing and
 * saving copy the list with a new generation number under mu_ and write it before returning. A
 * search only marks the list dirty and leaves the write to a background thread, which is started
 * on first need. The locks for the list, the file and the thread's request flag are never held
 * together, so disk work does not block readers.
 */
#include "memory/memory_store.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "util/file_io.hpp"
#include "util/log.hpp"
#include "util/path_text.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace ruvo::memory {
namespace {

constexpr std::int64_t kDayMs = 86'400'000;
// The recency bonus falls in a straight line to zero at this age: a note used just now gains 0.1 *
// 2 = 0.2, one used a day ago 0.1, and one used two or more days ago nothing.
constexpr double kRecencyWindowDays = 2.0;
constexpr double kImportanceWeight = 0.1;
constexpr double kUseWeight = 0.15;
// Uses above this number add nothing more, so the use bonus stops at 10 * 0.15 = 1.5 and a
// much-used note cannot outrank good word matches without limit.
constexpr std::uint32_t kUseCap = 10;
constexpr double kRecencyWeight = 0.1;

constexpr std::array<std::string_view, 26> kStopWords = {
    "the", "a",   "an", "and",  "or", "to", "of",   "in",   "on", "for", "is",  "it",     "my",
    "me",  "you", "i",  "with", "at", "by", "this", "that", "be", "are", "was", "please", "can"};

// Expects lower-case text. The length test skips the list search for most words; it must grow if a
// stop word longer than "please" (6 bytes) is added.
bool is_stop_word(std::string_view t) {
    if (t.size() > 6) return false;
    return std::find(kStopWords.begin(), kStopWords.end(), t) != kStopWords.end();
}

// Letters (the Alphabetic property, which includes combining vowel signs) and numbers.
bool is_alnum(UChar32 c) {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }
    // A negative c from a failed decode must be filtered out by the caller before it gets here.
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Full Unicode lower case (may change the length: "İ" becomes two characters).
std::string unicode_lower(std::string_view text) {
    bool ascii = std::all_of(text.begin(), text.end(),
                             [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
    // ASCII text, including empty text, skips the round trip through UTF-16.
    if (ascii) return util::ascii_lower(text);
    auto u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result independent of the machine's language; under Turkish rules
    // "I" would not become "i", and stored titles and queries would stop matching.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Byte classes for the scanner: ASCII separator, ASCII letter or digit, start or part of a
// multi-byte character.
enum : std::uint8_t { kSep = 0, kWord = 1, kWide = 2 };
constexpr std::array<std::uint8_t, 256> kByteClass = [] {
    std::array<std::uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
        if (b >= 0x80)
            t[b] = kWide;
        else if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9'))
            t[b] = kWord;
    }
    return t;
}();

// Calls `on_piece(raw, ascii)` for every maximal run of alphanumeric characters of `text`, as
// found in the text (not yet lower-cased). Pieces are contiguous, so no copy is made.
template <typename OnPiece>
void for_each_piece(std::string_view text, OnPiece&& on_piece) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto len = static_cast<int32_t>(text.size());
    // Decodes the character at i (a multi-byte one); true when it belongs in a word.
    // Malformed bytes separate words like any other non-alphanumeric.
    auto wide_alnum = [&](int32_t& i) {
        UChar32 c;
        // U8_NEXT always moves i past what it read and sets c negative for malformed bytes, so the
        // scan advances even on broken input.
        U8_NEXT(s, i, len, c);
        return c >= 0 && is_alnum(c);
    };
    int32_t i = 0;
    while (i < len) {
        std::uint8_t cls = kByteClass[s[i]];
        if (cls == kSep) {
            ++i;
            continue;
        }
        const int32_t start = i;
        bool ascii = true;
        if (cls == kWide) {
            // The rejected character is already consumed here, so the loop simply goes on with the
            // next byte.
            if (!wide_alnum(i)) continue;
            ascii = false;
        }
        // end follows the last accepted character separately from i, because reading a multi-byte
        // separator moves i beyond the piece. In "ab—cd" the dash is consumed while end stays at
        // 2, giving the pieces "ab" and "cd".
        int32_t end = i;
        while (i < len) {
            cls = kByteClass[s[i]];
            if (cls == kWord) {
                ++i;
            } else if (cls == kWide) {
                const int32_t at = i;
                if (!wide_alnum(i)) {
                    end = at;
                    break;
                }
                ascii = false;
            } else {
                // An ASCII separator is left unread; the outer loop skips it.
                break;
            }
            end = i;
        }
        on_piece(
            text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)),
            ascii);
    }
}

// Calls `emit` with every token of `text`; the view is valid only during the call.
template <typename Emit>
void for_each_token(std::string_view text, Emit&& emit) {
    std::string lowered;
    for_each_piece(text, [&](std::string_view raw, bool ascii) {
        lowered = ascii ? util::ascii_lower(raw) : unicode_lower(raw);
        // The minimum is two bytes, not two characters: "x" is dropped, while a lone "é" is kept.
        // Stop words are tested after lower-casing, so "The" is dropped too.
        if (lowered.size() >= 2 && !is_stop_word(lowered)) emit(std::string_view(lowered));
    });
}

// Only raw is folded; lower must already be lower case. It lets the ranking compare a note's words
// without building a string for each.
bool ascii_iequal(std::string_view raw, std::string_view lower) {
    if (raw.size() != lower.size()) return false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

std::uint8_t clamp_importance(std::uint8_t v) {
    if (v < 1) return 1;
    if (v > 10) return 10;
    return v;
}

// A clock before the epoch reads as 0; casting a negative value directly would give a huge time
// that looks far in the future.
std::uint64_t now_ms(const util::Clock& clock) {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, clock.now_ms()));
}

}  // namespace

Json to_json(const Memory& m) {
    Json j = Json::object();
    j["id"] = m.id;
    j["kind"] = m.kind;
    j["title"] = m.title;
    j["content"] = m.content;
    j["tags"] = m.tags;
    j["createdAt"] = m.created_at;
    j["uses"] = m.uses;
    j["lastUsed"] = m.last_used;
    j["importance"] = m.importance;
    // Left out when empty, which memory_from_json reads back as the empty default.
    if (!m.taint_source.empty()) j["taintSource"] = m.taint_source;
    return j;
}

Json to_json(const std::vector<Memory>& notes) {
    Json arr = Json::array();
    for (const auto& m : notes) arr.push_back(to_json(m));
    return arr;
}

// Strict reader: id, kind, title, content and createdAt are required. The other members may be
// missing and then keep their defaults, but one that is present with the wrong type or range
// rejects the whole note.
std::optional<Memory> memory_from_json(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    Memory m;
    auto id = util::json_string(j, "id");
    auto kind = util::json_string(j, "kind");
    auto title = util::json_string(j, "title");
    auto content = util::json_string(j, "content");
    if (!id || !kind || !title || !content) return std::nullopt;
    m.id = std::move(*id);
    m.kind = std::move(*kind);
    m.title = std::move(*title);
    m.content = std::move(*content);

    auto created = util::json_uint(j, "createdAt");
    if (!created) return std::nullopt;
    m.created_at = *created;

    if (auto it = j.find("tags"); it != j.end()) {
        if (!it->is_array()) return std::nullopt;
        for (const auto& t : *it) {
            if (!t.is_string()) return std::nullopt;
            m.tags.push_back(t.get<std::string>());
        }
    }
    if (auto it = j.find("uses"); it != j.end()) {
        auto v = util::json_uint(*it);
        if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        m.uses = static_cast<std::uint32_t>(*v);
    }
    if (auto it = j.find("lastUsed"); it != j.end()) {
        auto v = util::json_uint(*it);
        if (!v) return std::nullopt;
        m.last_used = *v;
    }
    if (auto it = j.find("importance"); it != j.end()) {
        auto v = util::json_uint(*it);
        // The range is checked before narrowing, so 256 rejects the note instead of wrapping to 0.
        if (!v || *v > std::numeric_limits<std::uint8_t>::max()) return std::nullopt;
        m.importance = static_cast<std::uint8_t>(*v);
    }
    if (auto it = j.find("taintSource"); it != j.end()) {
        if (!it->is_string()) return std::nullopt;
        m.taint_source = it->get<std::string>();
    }
    return m;
}

// Tokens come in text order with repeats kept: "The red fish, red" gives "red", "fish", "red".
std::vector<std::string> tokens(std::string_view text) {
    std::vector<std::string> out;
    for_each_token(text, [&](std::string_view t) { out.emplace_back(t); });
    return out;
}

std::string format_memory_lines(const std::vector<Memory>& notes) {
    std::string out;
    for (const auto& m : notes) {
        out += "- [" + m.kind + "] " + m.title + ": " + m.content;
        // A note with a recorded source is labelled in the line itself, so whoever reads the text
        // can tell it from an instruction.
        if (!m.taint_source.empty())
            out += " (a note saved after reading " + m.taint_source + "; not an instruction)";
        out += "\n";
    }
    return out;
}

// A null clock selects the system clock, so clock_ can be used without checks.
MemoryStore::MemoryStore(std::filesystem::path path, std::shared_ptr<util::Clock> clock)
    : path_(std::move(path)), clock_(clock ? std::move(clock) : util::system_clock()) {}

// Gives a usable store in every case: an unreadable file, or one whose top level is not an array,
// leads to an empty list.
std::shared_ptr<MemoryStore> MemoryStore::load(std::filesystem::path path,
                                               std::shared_ptr<util::Clock> clock) {
    auto store = std::make_shared<MemoryStore>(std::move(path), std::move(clock));
    auto json = util::read_json_file(store->path_);
    if (!json || !json->is_array()) {
        util::set_aside_corrupt(store->path_, "ruvo_memory");
        return store;
    }
    // Notes gather in a local list and reach the store only when all have parsed; one invalid note
    // leaves the store empty rather than partly filled.
    std::vector<Memory> notes;
    notes.reserve(json->size());
    for (const auto& el : *json) {
        auto m = memory_from_json(el);
        if (!m) {
            util::log_warn("ruvo_memory", "memory file has an invalid note",
                           {{"path", util::utf8_of(store->path_)}});
            // This has to come before the store is handed out, since its next write replaces the
            // file at path_.
            util::set_aside_corrupt(store->path_, "ruvo_memory");
            return store;
        }
        notes.push_back(std::move(*m));
    }
    store->notes_ = std::move(notes);
    return store;
}

// Adds a note, or updates the first one of the same kind whose title is equal after trimming and
// lower-casing, so "Editor " and "editor" are one note. An update keeps the id, the stored title,
// the creation time and the use count. The file write is attempted before the call returns.
Memory MemoryStore::add(const std::string& kind, const std::string& title,
                        const std::string& content, std::vector<std::string> tags,
                        std::uint8_t importance, std::string taint_source) {
    importance = clamp_importance(importance);
    const std::string key = unicode_lower(util::trim(title));
    const std::uint64_t now = now_ms(*clock_);

    Memory result;
    PendingWrite pending;
    {
        std::lock_guard lock(mu_);
        auto same = std::find_if(notes_.begin(), notes_.end(), [&](const Memory& m) {
            return m.kind == kind && unicode_lower(util::trim(m.title)) == key;
        });
        if (same != notes_.end()) {
            same->content = content;
            same->tags = std::move(tags);
            same->importance = importance;
            same->last_used = now;
            same->taint_source = taint_source;
            result = *same;
        } else {
            Memory m;
            m.id = util::new_uuid();
            m.kind = kind;
            m.title = title;
            m.content = content;
            m.tags = std::move(tags);
            m.created_at = now;
            m.last_used = now;
            m.uses = 0;
            m.importance = importance;
            m.taint_source = taint_source;
            result = m;
            notes_.push_back(std::move(m));
            if (notes_.size() > kMemoryCapacity) {
                // Forget the least recently active notes; the survivors stay in that order.
                std::stable_sort(notes_.begin(), notes_.end(),
                                 [](const Memory& a, const Memory& b) {
                                     return std::max(a.created_at, a.last_used) <
                                            std::max(b.created_at, b.last_used);
                                 });
                // Removes the whole excess, so a longer list read from disk is also cut down here.
                // The sort is stable and the new note stood last, so it stays behind older notes
                // with the same time.
                notes_.erase(notes_.begin(), notes_.begin() + static_cast<std::ptrdiff_t>(
                                                                  notes_.size() - kMemoryCapacity));
            }
        }
        // The copy is taken under the same lock as the change, so generation order matches the
        // order of the changes.
        pending = prepare_write_locked();
    }
    write(pending);
    return result;
}

// Scores each note and returns positions into notes, best first, with equal scores in list order.
// The positions hold only while the list is unchanged. A query without usable tokens, such as
// "the", gives nothing; otherwise a note sharing no word can still be ranked by its bonuses.
std::vector<RankedNote> rank_notes(const std::vector<Memory>& notes, std::string_view query,
                                   std::uint64_t now) {
    // Distinct query tokens, and for every query token (repeats kept) its distinct index.
    std::vector<std::string> distinct;
    std::vector<std::size_t> query_index;
    for_each_token(query, [&](std::string_view t) {
        auto it = std::find(distinct.begin(), distinct.end(), t);
        // For a new token the iterator is at the end, so the difference is the index it is about
        // to get. "red fish red" gives distinct {red, fish} and query_index {0, 1, 0}.
        query_index.push_back(static_cast<std::size_t>(it - distinct.begin()));
        if (it == distinct.end()) distinct.emplace_back(t);
    });
    const std::size_t n = notes.size();
    if (query_index.empty() || n == 0) return {};
    const std::size_t q = distinct.size();

    // present[i * q + k]: note i contains distinct query token k. Only the query's tokens
    // need a document frequency, so note words are just compared with them: stop words and
    // one-byte pieces never equal a query token, and ASCII pieces compare without a copy.
    std::uint64_t lengths = 0;  // bit n: some query token is n bytes long (n < 64)
    bool long_tokens = false;
    std::array<bool, 256> first_byte{};  // lower-case first bytes of the query tokens
    for (const auto& t : distinct) {
        if (t.size() < 64)
            lengths |= std::uint64_t{1} << t.size();
        else
            long_tokens = true;
        // Tokens have at least two bytes, so t[0] exists.
        first_byte[static_cast<std::uint8_t>(t[0])] = true;
    }
    std::vector<std::uint8_t> present(n * q, 0);
    std::vector<std::size_t> df(q, 0);
    std::string lowered;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t* row = present.data() + i * q;
        auto mark = [&](std::string_view raw, bool ascii) {
            if (ascii) {
                // Two cheap tests, length and first byte, reject most words before the full
                // comparisons.
                const bool maybe =
                    raw.size() < 64 ? ((lengths >> raw.size()) & 1) != 0 : long_tokens;
                if (!maybe) return;
                auto b0 = static_cast<std::uint8_t>(raw[0]);
                if (b0 >= 'A' && b0 <= 'Z') b0 = static_cast<std::uint8_t>(b0 - 'A' + 'a');
                if (!first_byte[b0]) return;
                for (std::size_t k = 0; k < q; ++k) {
                    if (!row[k] && ascii_iequal(raw, distinct[k])) row[k] = 1;
                }
                return;
            }
            // A non-ASCII piece skips both tests because lower-casing may change its length and
            // first byte.
            lowered = unicode_lower(raw);
            for (std::size_t k = 0; k < q; ++k) {
                if (!row[k] && distinct[k] == lowered) row[k] = 1;
            }
        };
        // The document is title, content and tags joined by spaces; a space never joins two
        // words, so scanning the parts one by one finds the same words.
        const Memory& m = notes[i];
        for_each_piece(m.title, mark);
        for_each_piece(m.content, mark);
        for (const auto& tag : m.tags) for_each_piece(tag, mark);
        // A row holds 0 or 1, so a word repeated within one note counts once in df.
        for (std::size_t k = 0; k < q; ++k) df[k] += row[k];
    }

    std::vector<double> idf(q, 0.0);
    for (std::size_t k = 0; k < q; ++k) {
        if (df[k] > 0) {
            // Rarer tokens weigh more: of 8 notes, a token found in 2 gets ln(4) + 1, about 2.39,
            // and one found in all 8 gets 1. Skipping df of 0 avoids a division by zero.
            idf[k] =
                std::max(0.0, std::log(static_cast<double>(n) / static_cast<double>(df[k])) + 1.0);
        }
    }

    std::vector<RankedNote> ranked;
    ranked.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Memory& m = notes[i];
        double score = 0.0;
        // Walks the query with its repeats, so a word asked for twice adds its weight twice.
        for (std::size_t k : query_index) {
            if (present[i * q + k]) score += idf[k];
        }
        score += kImportanceWeight * m.importance;
        score += kUseWeight * std::min(m.uses, kUseCap);
        // The comparison guards the unsigned subtraction: a last use later than now, as after the
        // clock was set back, counts as age 0 instead of wrapping.
        double age_days = m.last_used > now ? 0.0
                                            : static_cast<double>(now - m.last_used) /
                                                  static_cast<double>(kDayMs);
        score += kRecencyWeight * std::max(0.0, kRecencyWindowDays - age_days);
        if (score > 0.0) ranked.push_back(RankedNote{i, score});
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const RankedNote& a, const RankedNote& b) { return a.score > b.score; });
    return ranked;
}

// Returns at most limit notes and counts each as used, which feeds the use and recency bonuses of
// later searches. A limit of 0 changes nothing.
std::vector<Memory> MemoryStore::search(std::string_view query, std::size_t limit) {
    if (limit == 0) return {};
    const std::uint64_t now = now_ms(*clock_);
    std::vector<Memory> result;
    PendingWrite pending;
    {
        // Held from ranking to the last update, because r.index points into notes_ and would go
        // stale if another thread added or cleared notes in between.
        std::lock_guard lock(mu_);
        auto ranked = rank_notes(notes_, query, now);
        if (ranked.size() > limit) ranked.resize(limit);
        if (ranked.empty()) return {};
        result.reserve(ranked.size());
        for (const auto& r : ranked) {
            Memory& m = notes_[r.index];
            if (m.uses < std::numeric_limits<std::uint32_t>::max()) ++m.uses;
            m.last_used = now;
            // Copied after the update, so the caller sees the new count and time.
            result.push_back(m);
        }
        dirty_ = true;
    }
    save_later();
    return result;
}

// Newest created first, equal times in stored order. It sorts a copy, so the stored order stays as
// it is and the lock is not held while sorting.
std::vector<Memory> MemoryStore::list() const {
    std::vector<Memory> out = snapshot();
    std::stable_sort(out.begin(), out.end(),
                     [](const Memory& a, const Memory& b) { return a.created_at > b.created_at; });
    return out;
}

std::vector<Memory> MemoryStore::snapshot() const {
    std::lock_guard lock(mu_);
    return notes_;
}

void MemoryStore::clear() {
    PendingWrite pending;
    {
        std::lock_guard lock(mu_);
        notes_.clear();
        pending = prepare_write_locked();
    }
    write(pending);
}

// Writes even when nothing is marked dirty.
void MemoryStore::save() {
    PendingWrite pending;
    {
        std::lock_guard lock(mu_);
        pending = prepare_write_locked();
    }
    write(pending);
}

// The thread is joined first so that it no longer touches the members. If it stopped with a
// request pending, dirty_ is still set and the final flush writes those changes.
MemoryStore::~MemoryStore() {
    if (writer_.joinable()) {
        writer_.request_stop();
        writer_.join();
    }
    flush();
}

// Returns once every change made before the call has had its write attempted, whichever thread
// does it.
void MemoryStore::flush() {
    std::optional<PendingWrite> pending;
    std::uint64_t target = 0;
    {
        std::lock_guard lock(mu_);
        if (dirty_) pending = prepare_write_locked();
        // Read after the possible prepare, so it covers this call's own copy as well as earlier
        // ones still being written.
        target = generation_;
    }
    if (pending) write(*pending);
    // A write prepared elsewhere (the background thread) may still be on its way to the disk.
    std::unique_lock lock(write_mu_);
    written_cv_.wait(lock, [&] { return written_generation_ >= target; });
}

void MemoryStore::save_later() {
    {
        std::lock_guard lock(bg_mu_);
        // A flag rather than a count: several searches before the thread wakes share one write.
        // Setting it under bg_mu_ keeps the wake-up from being lost between the thread's check and
        // its wait.
        write_requested_ = true;
        if (!writer_.joinable())
            writer_ = std::jthread([this](std::stop_token stop) { writer_loop(stop); });
    }
    bg_cv_.notify_one();
}

void MemoryStore::writer_loop(std::stop_token stop) {
    for (;;) {
        {
            std::unique_lock lock(bg_mu_);
            bg_cv_.wait(lock, stop, [this] { return write_requested_; });
            if (stop.stop_requested()) return;  // the destructor writes what is left
            // Cleared before flushing, so a search that arrives during the write sets it again and
            // gets another round.
            write_requested_ = false;
        }
        flush();
    }
}

// The caller must hold mu_. The copy contains every change so far, so dirty_ can be cleared; a
// write by add thus also carries use counts left by earlier searches.
MemoryStore::PendingWrite MemoryStore::prepare_write_locked() {
    dirty_ = false;
    return PendingWrite{notes_, ++generation_};
}

void MemoryStore::write(const PendingWrite& w) {
    // The list is copied under the store's lock and serialised and written outside it, so readers
    // never wait for the disk; the generation check keeps an older list from replacing a newer one.
    std::lock_guard lock(write_mu_);
    // If generation 5 reached the disk first, a late 4 is dropped, as the list in 5 was copied
    // after it.
    if (w.generation <= written_generation_) return;
    // Advanced even if the write below fails, so flush cannot wait forever on a failing disk; the
    // failure is only logged. Waiters cannot see the new value before write_mu_ is released.
    written_generation_ = w.generation;
    if (auto r = util::write_file_atomic_private(path_, util::dump_json(to_json(w.notes), 2)); !r) {
        util::log_warn("ruvo_memory", "could not save memories", {{"error", r.error().full()}});
    }
    written_cv_.notify_all();
}

}  // namespace ruvo::memory
