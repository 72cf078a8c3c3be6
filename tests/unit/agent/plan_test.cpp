/*
 * Checks the plan that the agent writes and ticks off, first on PlanStore directly and then
 * through the tool dispatcher. set_plan must come before check_step, and both return the whole
 * plan as text, so most tests compare that text, in which [>] is active, [ ] pending, [x] done,
 * [!] failed and [-] skipped. Refused calls must leave the stored steps as they were.
 */
#include "agent/plan.hpp"

#include <gtest/gtest.h>

#include "tools/dispatch.hpp"

namespace ruvo::agent {
namespace {

using util::Json;

TEST(PlanStore, SetPlanKeepsTrimmedNonEmptyStrings) {
    PlanStore plan;
    // The empty string and the number are dropped before numbering, so "write it" becomes step 2
    // and not 4. The first step kept starts out active.
    auto r = plan.set_plan(Json::array({"  look around ", "", 42, "write it"}));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "Plan:\n[>] 1. look around\n[ ] 2. write it\n");

    // Null, a bare string, an empty array, and an array in which nothing is left after trimming
    // and dropping non-strings all give the same error.
    for (const Json& bad : {Json(), Json("one"), Json::array(), Json::array({" ", 1})}) {
        auto e = plan.set_plan(bad);
        ASSERT_FALSE(e.ok()) << bad.dump();
        EXPECT_EQ(e.error().message, "set_plan needs a non-empty 'steps' array of strings");
    }
    EXPECT_EQ(plan.steps().size(), 2u);  // failures left the plan alone
}

TEST(PlanStore, CheckStepMarksAndActivatesTheFirstPending) {
    struct Case {
        std::int64_t index;
        std::string status;
        std::string expected;
    };
    // The plan starts as [>] a, [ ] b, [ ] c. After any mark the first step still pending becomes
    // active, even if another one already is: finishing step 3 leaves step 1 active and activates
    // step 2 as well.
    const Case cases[] = {
        {1, "done", "Plan:\n[x] 1. a\n[>] 2. b\n[ ] 3. c\n"},
        {3, "done", "Plan:\n[>] 1. a\n[>] 2. b\n[x] 3. c\n"},
        {2, "failed", "Plan:\n[>] 1. a\n[!] 2. b\n[>] 3. c\n"},
        {1, "skipped", "Plan:\n[-] 1. a\n[>] 2. b\n[ ] 3. c\n"},
    };
    for (const auto& c : cases) {
        // A fresh plan for each row, so that no mark carries over into the next.
        PlanStore plan;
        ASSERT_TRUE(plan.set_plan(Json::array({"a", "b", "c"})).ok());
        auto r = plan.check_step(c.index, c.status, std::nullopt);
        ASSERT_TRUE(r.ok()) << c.status;
        EXPECT_EQ(*r, c.expected) << c.index << " " << c.status;
    }
}

TEST(PlanStore, CheckStepErrorsLeaveThePlanUnchanged) {
    PlanStore plan;
    EXPECT_EQ(plan.check_step(1, "done", std::nullopt).error().message,
              "no plan set — call set_plan first");
    ASSERT_TRUE(plan.set_plan(Json::array({"a", "b", "c"})).ok());
    // Rendered before the bad calls so the last line can show that none of them changed a mark or
    // activated a step.
    const std::string before = plan.render();
    // Only the three finishing words are accepted, not every status a step can have.
    for (const char* word : {"Done", "active", "pending", ""}) {
        EXPECT_EQ(plan.check_step(1, word, std::nullopt).error().message,
                  "status must be done, failed, or skipped")
            << word;
    }
    // Steps count from 1, so 0 and 4 are the nearest values outside a plan of three.
    EXPECT_EQ(plan.check_step(0, "done", std::nullopt).error().message,
              "step index 0 out of range (plan has 3 steps)");
    EXPECT_EQ(plan.check_step(4, "done", std::nullopt).error().message,
              "step index 4 out of range (plan has 3 steps)");
    EXPECT_EQ(plan.render(), before);
}

TEST(PlanStore, NotesExtendTheStepAndFailedStepsStayUnfinished) {
    PlanStore plan;
    ASSERT_TRUE(plan.set_plan(Json::array({"a", "b"})).ok());
    auto r = plan.check_step(2, "failed", std::string("server down"));
    EXPECT_EQ(*r, "Plan:\n[>] 1. a\n[!] 2. b — server down\n");
    // A step counts as unfinished while it is active or failed. The entries carry their number and
    // their note.
    EXPECT_EQ(plan.unfinished(), (std::vector<std::string>{"1. a", "2. b — server down"}));
    plan.clear();
    EXPECT_EQ(plan.render(), "(no plan set)");
    EXPECT_TRUE(plan.unfinished().empty());
}

TEST(StepStatus, EachStatusHasItsWord) {
    const std::pair<StepStatus, const char*> words[] = {{StepStatus::Pending, "pending"},
                                                        {StepStatus::Active, "active"},
                                                        {StepStatus::Done, "done"},
                                                        {StepStatus::Failed, "failed"},
                                                        {StepStatus::Skipped, "skipped"}};
    for (const auto& [status, word] : words) {
        EXPECT_EQ(to_string(status), word);
        // The word must lead back to the same status, so the two functions have to be changed
        // together. Matching is case sensitive.
        EXPECT_EQ(parse_step_status(word), status) << word;
    }
    EXPECT_EQ(parse_step_status("Skipped"), std::nullopt);
}

TEST(PlanTools, CheckStepReadsIndexBeforeStatusThroughTheDispatcher) {
    auto registry = std::make_shared<tools::ToolRegistry>();
    auto plan = std::make_shared<PlanStore>();
    register_plan_tools(*registry, plan);
    tools::ToolContext ctx{.allow_shell = true, .registry = registry};
    // Both arguments are missing here, and the error names the index, which shows the order in
    // which they are read.
    EXPECT_EQ(tools::execute_tool(ctx, "check_step", Json::object(), {}).error().message,
              "missing integer argument 'index'");
    EXPECT_EQ(tools::execute_tool(ctx, "check_step", {{"index", 1}}, {}).error().message,
              "missing string argument 'status'");
    ASSERT_TRUE(tools::execute_tool(ctx, "set_plan", {{"steps", {"x", "y"}}}, {}).ok());
    // The fraction is cut off and not rounded: 1.7 marks step 1, where rounding would have marked
    // step 2.
    auto r = tools::execute_tool(ctx, "check_step", {{"index", 1.7}, {"status", "done"}}, {});
    EXPECT_EQ(r->text, "Plan:\n[x] 1. x\n[>] 2. y\n");
    EXPECT_TRUE(registry->find("check_step")->updates_plan);
}

}  // namespace
}  // namespace ruvo::agent
