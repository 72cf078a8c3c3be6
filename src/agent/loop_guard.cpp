/*
 * Notices when an agent keeps making the same call or keeps failing, warns it in a note, and
 * finally stops the task. record() takes each finished call and keeps two independent counters,
 * one for identical calls in a row and one for failures in a row, plus a list of distinct
 * attempts. Its verdict carries the note and the stop flag. After a stop, stop_answer() builds the
 * user's message from the same counters and list, so it has to be called before another record()
 * changes them.
 */
#include "agent/loop_guard.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

#include "util/json_io.hpp"
#include "util/text.hpp"

namespace ruvo::agent {
namespace {

constexpr std::string_view kWait = "wait";

// Tools that only look: asking again after a wait is how a slow window is watched.
constexpr std::array<std::string_view, 12> kReadingTools{
    "read_ui",       "see_screen",     "capture_screen", "get_cursor_position",
    "read_file",     "list_dir",       "find_files",     "list_processes",
    "clipboard_get", "list_schedules", "web_fetch",      "recall",
};

constexpr std::size_t kTriedLines = 8;

// Decides whether a repeat after a wait goes uncounted. A tool that changes something must stay
// off the list, or its repeats between waits would not raise the identical count.
bool is_reading(std::string_view tool) {
    return std::find(kReadingTools.begin(), kReadingTools.end(), tool) != kReadingTools.end();
}

// Words up to tenth, then digits with a suffix. The last two digits are checked first because 11
// to 13 take "th": 21 gives "21st", but 111 gives "111th".
std::string ordinal(int n) {
    static constexpr std::array<const char*, 11> kWords{"",       "first", "second", "third",
                                                        "fourth", "fifth", "sixth",  "seventh",
                                                        "eighth", "ninth", "tenth"};
    if (n > 0 && n < static_cast<int>(kWords.size())) return kWords[static_cast<std::size_t>(n)];
    const int last2 = n % 100;
    const char* suffix = "th";
    if (last2 < 11 || last2 > 13) {
        if (n % 10 == 1) suffix = "st";
        if (n % 10 == 2) suffix = "nd";
        if (n % 10 == 3) suffix = "rd";
    }
    return std::to_string(n) + suffix;
}

std::string number_word(int n) {
    static constexpr std::array<const char*, 11> kWords{
        "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"};
    if (n >= 0 && n < static_cast<int>(kWords.size())) return kWords[static_cast<std::size_t>(n)];
    return std::to_string(n);
}

std::string how_counted(const LoopLimits& limits) {
    return "(How this is counted: a call with the same tool, the same arguments and the same "
           "result as the one before is a repeat; wait is never counted and does not break a "
           "run; a reading tool called again after a wait is polling, not a repeat; a result "
           "that changed starts the count again. At " +
           number_word(limits.identical_stop) + " repeats or " + number_word(limits.failing_stop) +
           " failures in a row the task is stopped.)";
}

}  // namespace

// {"b":1,"a":2} and { "a": 2, "b": 1 } give the same key, so reordering or respacing arguments
// does not hide a repeat. Text that is not valid JSON is compared byte for byte.
std::string call_key(const std::string& tool, const std::string& arguments) {
    // The plain (sorted) JSON type puts object keys in one order. Arguments nested too deep
    // to serialise safely are compared as they were written.
    auto parsed = util::json_nesting_within(arguments)
                      ? nlohmann::json::parse(arguments, nullptr, false)
                      : nlohmann::json(nlohmann::json::value_t::discarded);
    return tool + '\n' + (parsed.is_discarded() ? arguments : parsed.dump());
}

LoopVerdict LoopGuard::record(const SeenCall& call) {
    const std::string key = call_key(call.tool, call.arguments);

    auto tried =
        std::find_if(tried_.begin(), tried_.end(), [&](const Tried& t) { return t.key == key; });
    if (tried == tried_.end()) {
        tried_.push_back({key, call.description, {}, false, 0});
        // push_back may have invalidated the iterator, so it is taken again from the end.
        tried = tried_.end() - 1;
    }
    tried->summary = call.summary;
    tried->ok = call.ok;
    ++tried->times;

    // A successful wait leaves both counters and the last call as they are, so a run continues
    // across it. A failed wait goes on to be counted like other calls.
    if (call.tool == kWait && call.ok) {
        waited_ = true;
        return {};
    }

    const bool same = key == last_key_ && call.result == last_result_;
    if (!same) {
        identical_ = 1;
        last_key_ = key;
        last_result_ = call.result;
        last_description_ = call.description;
    } else if (!(waited_ && is_reading(call.tool))) {
        // For a reading tool after a wait the count is held, not reset: at 2, an unchanged poll
        // leaves it at 2. The failure count below still rises if that poll failed.
        ++identical_;
    }
    waited_ = false;
    failing_ = call.ok ? 0 : failing_ + 1;

    LoopVerdict verdict;
    std::vector<std::string> notes;
    if (identical_ >= limits_.identical_note) {
        notes.push_back("this is the " + ordinal(identical_) +
                        " identical call; it returned the same thing; try something else or "
                        "ask the user");
    }
    if (failing_ >= limits_.failing_note) {
        notes.push_back("this is the " + ordinal(failing_) +
                        " failing call in a row; try something else or ask the user");
    }
    if (identical_ >= limits_.identical_stop || failing_ >= limits_.failing_stop) {
        verdict.stop = true;
        // When both limits are reached by the same call, the repeats are what stop_answer()
        // reports.
        stopped_for_repeats_ = identical_ >= limits_.identical_stop;
        notes.push_back("the task has been stopped here and the user told what was tried");
    }
    if (!notes.empty()) {
        std::string note = "NOTE: ";
        for (std::size_t i = 0; i < notes.size(); ++i) {
            if (i > 0) note += "; ";
            note += notes[i];
        }
        verdict.note = note + ". " + how_counted(limits_);
    }
    return verdict;
}

std::string LoopGuard::stop_answer() const {
    std::string out = "I stopped this task because I was going in circles: ";
    if (stopped_for_repeats_) {
        out += "I tried the same thing (" + last_description_ + ") " + number_word(identical_) +
               " times in a row and it came out the same every time";
    } else {
        out += "my last " + number_word(failing_) + " actions in a row failed";
    }
    out += ".\n\nWhat I tried:\n";
    // The latest distinct attempts; the list of a long turn would bury the point.
    const std::size_t from = tried_.size() > kTriedLines ? tried_.size() - kTriedLines : 0;
    // Entries stand in order of first use and show their latest outcome. With 11 distinct calls,
    // from is 3 and the last 8 are listed; times covers the whole task, not just calls in a row.
    for (std::size_t i = from; i < tried_.size(); ++i) {
        const Tried& t = tried_[i];
        out += "- " + t.description;
        if (t.times > 1) out += " (" + number_word(t.times) + " times)";
        out += t.ok ? " — worked: " : " — did not work: ";
        out += util::truncate_text(t.summary, 160) + "\n";
    }
    out +=
        "\nThe task is not done. Tell me how you'd like me to go on (another way to do it, or a "
        "step you'd rather do yourself), and I'll pick it up from there.";
    return out;
}

}  // namespace ruvo::agent
