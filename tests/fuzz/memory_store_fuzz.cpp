// The memory store's file: whatever it holds loads (a bad file gives an empty store), and
// the notes that load save and load back the same.
#include "fuzz_support.hpp"
#include "memory/memory_store.hpp"
#include "util/clock.hpp"
#include "util/json_io.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ruvo;
    static auto clock = std::make_shared<util::ManualClock>();
    const auto dir = fuzz::fresh_dir("memory");
    const auto file = dir / "memory.json";
    fuzz::put_file(file, fuzz::as_text(data, size));

    std::vector<memory::Memory> first;
    {
        auto store = memory::MemoryStore::load(file, clock);
        first = store->snapshot();
        store->save();
    }
    auto again = memory::MemoryStore::load(file, clock);
    fuzz::check(again->snapshot() == first, "notes changed on their way through the file");
    return 0;
}
