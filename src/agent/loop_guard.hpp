#pragma once
// Sees a turn going in circles. Two patterns count: the same call (tool and arguments) coming
// back with the same result again and again, and calls failing one after another. The first
// warning goes onto the result the model is about to read; at twice that the turn is stopped
// and the user gets an account of what was tried.
//
// Waiting is not looping: a `wait` is neither a repeat nor a failure and does not break a run
// of either, and a reading tool called again after a wait is polling (a window that is still
// loading), which is not counted as a repeat. A repeated call whose result changed is progress,
// not a loop: the count starts again from that call.

#include <string>
#include <vector>

namespace ruvo::agent {

struct LoopLimits {
    int identical_note = 3;
    int identical_stop = 6;
    int failing_note = 5;
    int failing_stop = 10;
};

// One executed call as the guard sees it.
struct SeenCall {
    std::string tool;
    std::string arguments;    // the argument text as the model sent it
    std::string description;  // the run record's line for the call
    bool ok = false;          // the verified outcome
    std::string result;       // the full result text the model reads (without any note)
    std::string summary;      // the one-line summary of the result
};

struct LoopVerdict {
    std::string note;   // to append to this call's result; empty for none
    bool stop = false;  // end the turn after this call
};

class LoopGuard {
  public:
    explicit LoopGuard(LoopLimits limits = {}) : limits_(limits) {}

    LoopVerdict record(const SeenCall& call);

    // The answer for the user once the guard has stopped the turn: why it stopped, what was
    // tried and how each attempt ended.
    std::string stop_answer() const;

    int identical_in_a_row() const { return identical_; }
    int failing_in_a_row() const { return failing_; }
    // The last stop came from repeats rather than from failures.
    bool stopped_for_repeats() const { return stopped_for_repeats_; }

  private:
    struct Tried {
        std::string key;
        std::string description;
        std::string summary;  // of the latest attempt
        bool ok = false;      // of the latest attempt
        int times = 0;
    };

    LoopLimits limits_;
    std::string last_key_;
    std::string last_result_;
    std::string last_description_;
    int identical_ = 0;
    int failing_ = 0;
    bool waited_ = false;  // a wait came after the last counted call
    bool stopped_for_repeats_ = false;
    std::vector<Tried> tried_;  // distinct calls in order of first use
};

// The key that makes two calls "the same": the tool and its arguments, with the arguments'
// object keys in one order and their layout ignored when they are JSON.
std::string call_key(const std::string& tool, const std::string& arguments);

}  // namespace ruvo::agent
