// Run records: any file in the logs folder loads or is skipped, and a run that loads is
// written the way the recorder writes it and loads back the same; its summary, its page
// payloads and its Markdown form are made without a crash.
#include "fuzz_support.hpp"
#include "logger/run_log.hpp"
#include "util/file_io.hpp"
#include "util/json_io.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ruvo;
    const auto dir = fuzz::fresh_dir("logs");
    fuzz::put_file(dir / "run-fuzz.json", fuzz::as_text(data, size));

    const auto first = logger::RunStore::load(dir)->runs();
    fuzz::check(first.size() <= 1, "one file gave more than one run");
    if (first.empty()) return 0;
    const logger::RunLog& run = first.front();
    (void)util::dump_json(logger::run_summary(run));
    (void)logger::render_markdown(run);
    for (const auto& s : run.steps) (void)util::dump_json(logger::log_event_payload(run.id, s));
    (void)logger::is_safe_run_id(run.id);

    const auto again_dir = fuzz::fresh_dir("logs-again");
    fuzz::check(util::write_file_atomic(again_dir / "run-fuzz.json",
                                        util::dump_json(logger::to_json(run), 2))
                    .ok(),
                "cannot write the run back");
    const auto again = logger::RunStore::load(again_dir)->runs();
    fuzz::check(again.size() == 1 && again.front() == run,
                "the run changed on its way through the file");
    return 0;
}
