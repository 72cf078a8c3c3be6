// The loop rule: which call sequences earn a note and which stop the turn.
#include "agent/loop_guard.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ruvo::agent {
namespace {

using ::testing::HasSubstr;

// One call of a sequence: tool, arguments, result, ok.
struct Step {
    std::string tool;
    std::string args;
    std::string result;
    // Last and defaulted, so a step can be written without it and counts as a success.
    bool ok = true;
};

// The arguments stay fixed, so two clicks differ only by the result or success a case passes in.
// That is what lets a case repeat one call with changing outcomes.
Step click(const std::string& result = "Clicked control #3 [Button] 'OK'.", bool ok = true) {
    return {"click_ui", R"({"index":3})", result, ok};
}
Step wait_call() {
    return {"wait", R"({"seconds":2})", "Waited 2 seconds.", true};
}
Step read(const std::string& result) {
    return {"read_ui", "{}", result, true};
}
// The number goes into the path, `{"path":"missing3"}` for 3, so failures with different numbers
// are different calls. They raise the failure count without raising the repeat count.
Step failing(int n) {
    return {"read_file", R"({"path":"missing)" + std::to_string(n) + R"("})", "Error: no file",
            false};
}

// What the guard did after each call: "" nothing, "N" a note, "S" a stop.
std::vector<std::string> run(const std::vector<Step>& steps) {
    // A new guard for each sequence, so counts cannot carry over from one case to the next.
    LoopGuard guard;
    std::vector<std::string> out;
    for (const auto& s : steps) {
        auto v = guard.record({.tool = s.tool,
                               .arguments = s.args,
                               .description = "Using " + s.tool,
                               .ok = s.ok,
                               .result = s.result,
                               .summary = s.result});
        // The stop is tested first because a stopping verdict can carry a note as well. The loop
        // does not end at a stop, so the output has one entry per step.
        out.push_back(v.stop ? "S" : v.note.empty() ? "" : "N");
    }
    return out;
}

std::vector<Step> times(int n, const Step& s) {
    return std::vector<Step>(n, s);
}

// Takes the left side by value and appends to that copy, so a shared sequence such as
// `ten_failures` can be reused in several cases.
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(LoopGuard, CallSequencesAndWhatTheyEarn) {
    std::vector<Step> ten_failures;
    for (int i = 0; i < 10; ++i) ten_failures.push_back(failing(i));
    std::vector<Step> polling;  // a slow window: read, wait, read ... always "Loading"
    // Twelve rounds of two steps give the 24 empty entries expected for this case.
    for (int i = 0; i < 12; ++i)
        polling = polling + std::vector<Step>{read("Loading…"), wait_call()};
    std::vector<Step> progress;  // the same read, its result changing every time
    // Results run from "Loading 0%" to "Loading 70%", so no read returns what the one before it
    // did.
    for (int i = 0; i < 8; ++i) progress.push_back(read("Loading " + std::to_string(i * 10) + "%"));

    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<std::string> expected;
    };
    // Two counts run side by side. Identical calls with an identical result earn a note from the
    // third and a stop at the sixth; failures in a row earn a note from the fifth and a stop at
    // the tenth. Waits leave both counts standing, but a read repeated after a wait is polling and
    // is not counted, while a click repeated after a wait is. In the last case both counts grow,
    // and the repeat limit is reached first: note at three, stop at six.
    const Case cases[] = {
        {"two identical calls are fine", times(2, click()), {"", ""}},
        {"the third identical call gets the note, the sixth stops",
         times(6, click()),
         {"", "", "N", "N", "N", "S"}},
        {"a different call in between starts the count again",
         times(2, click()) + std::vector<Step>{read("Form")} + times(3, click()),
         {"", "", "", "", "", "N"}},
        {"the same call whose result changed is not a repeat",
         std::vector<Step>{click("a"), click("b"), click("a"), click("b")},
         {"", "", "", ""}},
        {"arguments in another key order or layout are the same call",
         std::vector<Step>{{"move_mouse", R"({"x":1,"y":2})", "Moved.", true},
                           {"move_mouse", R"({"y":2, "x":1})", "Moved.", true},
                           {"move_mouse", R"({ "x": 1, "y": 2 })", "Moved.", true}},
         {"", "", "N"}},
        {"waits between identical actions neither count nor break the run",
         std::vector<Step>{click(), wait_call(), click(), wait_call(), wait_call(), click()},
         {"", "", "", "", "", "N"}},
        {"many waits in a row are not a loop", times(8, wait_call()), std::vector<std::string>(8)},
        {"re-reading a loading window after each wait is polling", polling,
         std::vector<std::string>(24)},
        {"re-reading at once, without waiting, is a repeat",
         times(3, read("Loading…")),
         {"", "", "N"}},
        {"a read whose result keeps changing is never a loop", progress,
         std::vector<std::string>(8)},
        {"five failures in a row get the note, ten stop",
         ten_failures,
         {"", "", "", "", "N", "N", "N", "N", "N", "S"}},
        {"a success resets the failure count",
         std::vector<Step>(ten_failures.begin(), ten_failures.begin() + 4) +
             std::vector<Step>{read("Form")} +
             std::vector<Step>(ten_failures.begin(), ten_failures.begin() + 5),
         {"", "", "", "", "", "", "", "", "", "N"}},
        {"waits do not reset the failure count",
         std::vector<Step>{failing(1), failing(2), wait_call(), failing(3), failing(4), wait_call(),
                           failing(5)},
         {"", "", "", "", "", "", "N"}},
        {"an action that did not take counts as a failure and as a repeat",
         times(6, click("Clicked.\nAfter the click: no visible change.", false)),
         {"", "", "N", "N", "N", "S"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.steps), c.expected);
    }
}

// The model writes the arguments: nested deep enough, serialising them would overflow the stack.
TEST(LoopGuard, CallKeysOrderObjectKeysAndKeepTooDeepArgumentsAsWritten) {
    // Key order and spacing differ but the key is the same, so a model cannot hide a repeat by
    // laying out its arguments differently.
    EXPECT_EQ(call_key("t", R"({"b":1,"a":2})"), call_key("t", R"({ "a": 2, "b": 1 })"));
    // 100000 nested arrays. The key must then be the tool name, a newline and the arguments
    // exactly as written.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(call_key("write_file", deep), "write_file\n" + deep);
}

TEST(LoopGuard, NotesNameTheCountAndExplainHowWaitsAreCounted) {
    LoopGuard guard;
    LoopVerdict v;
    // `v` keeps only the latest verdict, so the checks below read the one for the fourth call:
    // past the third, where notes begin, and short of the sixth, where the turn stops.
    for (int i = 0; i < 4; ++i) {
        v = guard.record({.tool = "click_ui",
                          .arguments = R"({"index":3})",
                          .description = "Clicking on-screen control #3",
                          .ok = true,
                          .result = "Clicked control #3 [Button] 'OK'.",
                          .summary = "Clicked control #3 [Button] 'OK'."});
    }
    EXPECT_THAT(v.note, HasSubstr("this is the fourth identical call; it returned the same thing; "
                                  "try something else or ask the user"));
    EXPECT_THAT(v.note, HasSubstr("wait is never counted"));
    EXPECT_THAT(v.note, HasSubstr("after a wait is polling"));
    EXPECT_FALSE(v.stop);
}

TEST(LoopGuard, TheStopAnswerSaysWhatWasTriedAndHowItEnded) {
    LoopGuard guard;
    // A different, successful call first: it adds nothing to the repeat count but must still be
    // listed in the final account.
    guard.record({.tool = "read_ui",
                  .arguments = "{}",
                  .description = "Scanning the active window's buttons and fields",
                  .ok = true,
                  .result = "Active window: Form",
                  .summary = "Found 3 controls in \"Form\""});
    LoopVerdict v;
    // The bound keeps the test finite if no stop comes; the assertion after the loop then reports
    // it. All six calls fail, yet six is below the ten failures that stop a turn, so this stop
    // comes from the repeats.
    for (int i = 0; i < 6 && !v.stop; ++i) {
        v = guard.record({.tool = "click_ui",
                          .arguments = R"({"index":3})",
                          .description = "Clicking on-screen control #3",
                          .ok = false,
                          .result = "Clicked control #3 [Button] 'Send'.\nAfter the click: no "
                                    "visible change; the click did not take.",
                          .summary = "Did not take — Clicked control #3 [Button] 'Send'."});
    }
    ASSERT_TRUE(v.stop);
    EXPECT_TRUE(guard.stopped_for_repeats());
    const std::string answer = guard.stop_answer();
    EXPECT_THAT(answer, HasSubstr("I tried the same thing (Clicking on-screen control #3) six "
                                  "times in a row"));
    // Each line of the account joins a call's description, its outcome and its summary. The longer
    // `result` text is not what gets shown.
    EXPECT_THAT(answer, HasSubstr("- Scanning the active window's buttons and fields — worked: "
                                  "Found 3 controls in \"Form\""));
    // The six identical calls are folded into one line with their count.
    EXPECT_THAT(answer, HasSubstr("- Clicking on-screen control #3 (six times) — did not work: "
                                  "Did not take — Clicked control #3 [Button] 'Send'."));
    EXPECT_THAT(answer, HasSubstr("The task is not done."));
}

TEST(LoopGuard, TenDifferentFailuresStopWithTheFailureAccount) {
    LoopGuard guard;
    LoopVerdict v;
    // The path changes with each pass, from f0 to f9, so no call repeats and only the failure
    // count can reach its limit.
    for (int i = 0; i < 10; ++i) {
        v = guard.record({.tool = "read_file",
                          .arguments = R"({"path":"f)" + std::to_string(i) + R"("})",
                          .description = "Reading f" + std::to_string(i),
                          .ok = false,
                          .result = "Error: no such file",
                          .summary = "Error: no such file"});
    }
    ASSERT_TRUE(v.stop);
    // Tells the two kinds of stop apart; the opening sentence of the answer differs accordingly.
    EXPECT_FALSE(guard.stopped_for_repeats());
    EXPECT_THAT(v.note, HasSubstr("this is the tenth failing call in a row"));
    const std::string answer = guard.stop_answer();
    EXPECT_THAT(answer, HasSubstr("my last ten actions in a row failed"));
    // Only the latest attempts are listed.
    EXPECT_THAT(answer, HasSubstr("- Reading f9 — did not work: Error: no such file"));
    // The second of ten attempts is too old to be listed. The space after "f1" matches the way a
    // listed line goes on, "Reading f1 — did not work".
    EXPECT_EQ(answer.find("Reading f1 "), std::string::npos) << answer;
}

}  // namespace
}  // namespace ruvo::agent
