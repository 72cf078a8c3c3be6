// The schedules file: whatever it holds loads (a bad file gives an empty list), and the
// tasks that load save and load back the same.
#include "fuzz_support.hpp"
#include "scheduler/schedule_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ruvo;
    const auto dir = fuzz::fresh_dir("schedules");
    const auto file = dir / "schedules.json";
    fuzz::put_file(file, fuzz::as_text(data, size));

    auto store = scheduler::ScheduleStore::load(file);
    const auto first = store->tasks();
    // A stored daily time is one the scheduler can plan with.
    for (const auto& t : first) {
        if (!t.at) continue;
        if (auto hm = scheduler::parse_hh_mm(*t.at)) {
            fuzz::check(hm->first < 24 && hm->second < 60, "a time of day out of range", *t.at);
            (void)scheduler::next_daily_run(hm->first, hm->second, 1'700'000'000'000);
        }
    }
    store->save();
    fuzz::check(scheduler::ScheduleStore::load(file)->tasks() == first,
                "tasks changed on their way through the file");
    return 0;
}
