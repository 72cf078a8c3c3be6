// Recall over a full store: 500 notes of the length the agent writes (a title, one or two
// sentences, a few tags). Each query tokenises every note and rebuilds the frequencies, so
// this is the whole cost of one `recall`.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "memory/memory_store.hpp"
#include "util/clock.hpp"

namespace {

using ruvo::memory::Memory;

// Both benchmark queries draw on this list: "weekly", "budget", "report", "excel" and "client" in
// one, "printer", "backup" and "folder" in the other. Taking those words out would leave the
// queries with far less to match.
const char* const kWords[] = {
    "report",  "invoice", "spreadsheet", "printer", "desktop",  "folder",   "backup",  "weekly",
    "meeting", "email",   "calendar",    "python",  "excel",    "download", "browser", "password",
    "user",    "prefers", "dark",        "theme",   "shortcut", "window",   "monday",  "budget",
    "project", "client",  "notes",       "archive", "zip",      "pdf",      "slides",  "résumé",
    "café",    "berlin",  "timezone",    "utc",     "server",   "deploy",   "script",  "powershell",
    "chrome",  "firefox", "music",       "volume",  "screen",   "monitor",  "second",  "primary"};

std::string sentence(std::mt19937& rng, int words) {
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
    std::string s;
    for (int i = 0; i < words; ++i) {
        // The separator goes before each word but the first, with a comma at every seventh index:
        // a 25-word sentence has commas before words 7, 14 and 21, counting from 0.
        if (i) s += (i % 7 == 0) ? ", " : " ";
        s += kWords[pick(rng)];
    }
    return s + ".";
}

std::shared_ptr<ruvo::memory::MemoryStore> full_store(const std::filesystem::path& file) {
    // The fixed seed gives both benchmarks, and repeated runs of the same build, identical notes,
    // so timings can be compared.
    std::mt19937 rng(42);
    std::vector<Memory> notes;
    for (int i = 0; i < 500; ++i) {
        Memory m;
        m.id = "note-" + std::to_string(i);
        m.kind = i % 3 == 0 ? "skill" : "fact";
        m.title = "note " + std::to_string(i) + " " + sentence(rng, 3);
        // About 200-300 bytes of content per note.
        m.content = sentence(rng, 25) + " " + sentence(rng, 12);
        // The tags step through the list at different speeds: note 1 gets "invoice" and "weekly"
        // (indexes 1 and 7). When i is a multiple of 8 both indexes agree, as 8 * 7 % 48 = 8, and
        // the note carries the same tag twice.
        m.tags = {kWords[i % std::size(kWords)], kWords[(i * 7) % std::size(kWords)]};
        // Notes are one hour apart in milliseconds. The last, i = 499, lands at 1,691,796,400,000,
        // still before the time the ranking benchmark passes as now, so no note there is dated in
        // the future.
        m.created_at = 1'690'000'000'000 + static_cast<std::uint64_t>(i) * 3'600'000;
        m.last_used = m.created_at;
        m.uses = static_cast<std::uint32_t>(i % 4);
        m.importance = static_cast<std::uint8_t>(1 + i % 10);
        notes.push_back(std::move(m));
    }
    (void)ruvo::util::write_json_file(file, ruvo::memory::to_json(notes));
    return ruvo::memory::MemoryStore::load(file, std::make_shared<ruvo::util::ManualClock>());
}

void BM_RankFullStore(benchmark::State& state) {
    auto dir = std::filesystem::temp_directory_path() / "ruvo-memory-bench";
    std::filesystem::create_directories(dir);
    auto store = full_store(dir / "memory.json");
    // Taken once before the loop, so loading and copying stay out of the timing and every
    // iteration ranks the same notes.
    const auto notes = store->snapshot();
    std::size_t bytes = 0;
    for (const auto& m : notes) bytes += m.title.size() + m.content.size();
    state.counters["notes"] = static_cast<double>(notes.size());
    state.counters["text_bytes"] = static_cast<double>(bytes);
    const std::string query = "make the weekly budget report in excel for the client";
    for (auto _ : state) {
        auto ranked = ruvo::memory::rank_notes(notes, query, 1'700'000'000'000);
        benchmark::DoNotOptimize(ranked);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RankFullStore)->Unit(benchmark::kMicrosecond);

// The full `search`: ranking, the use updates and the save of memory.json.
void BM_SearchFullStore(benchmark::State& state) {
    auto dir = std::filesystem::temp_directory_path() / "ruvo-memory-bench-search";
    std::filesystem::create_directories(dir);
    auto store = full_store(dir / "memory.json");
    // The store is shared by all iterations, so each search starts from the use updates left by
    // the ones before.
    for (auto _ : state) {
        auto found = store->search("where is the printer backup folder", 6);
        benchmark::DoNotOptimize(found);
    }
    store.reset();  // its background writer finishes before the folder goes
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SearchFullStore)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
