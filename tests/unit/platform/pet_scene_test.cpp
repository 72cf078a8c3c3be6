// The natively drawn cat's look over time: rows by state, the frame clock and its cap, the
// bubble's line rule and timers, when the next redraw is due, and where things sit.
#include "platform/pet_scene.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace ruvo::platform {
namespace {

// A scene whose random numbers come from a list (0.0 once it runs out).
struct Scripted {
    std::deque<double> values;
    PetScene::Random random() {
        return [this] {
            if (values.empty()) return 0.0;
            double v = values.front();
            values.pop_front();
            return v;
        };
    }
};

TEST(PetScene, EachStatePlaysItsRowAndUnknownStatesCountAsIdle) {
    struct Case {
        const char* state;
        const char* row;
        const char* shown_state;
    };
    const Case cases[] = {
        {"walk", "walk", "walk"},    {"run", "run", "run"},          {"jump", "jump", "jump"},
        {"happy", "jump", "happy"},  {"pounce", "attack", "pounce"}, {"sleep", "sleep", "sleep"},
        {"think", "idle", "think"},  {"work", "idle", "work"},       {"drag", "idle", "drag"},
        {"dancing", "idle", "idle"}, {"", "idle", "idle"},
    };
    for (const auto& c : cases) {
        PetScene scene(0, nullptr);
        scene.set_state(c.state, 0);
        EXPECT_EQ(scene.animation().name, c.row) << c.state;
        EXPECT_EQ(scene.state(), c.shown_state) << c.state;
    }
}

TEST(PetScene, FrameClockLoopsHoldsOneShotRowsAndCapsLongGaps) {
    PetScene scene(0, nullptr);
    scene.set_state("walk", 0);  // 12 frames at 12 fps
    scene.advance(0);
    scene.advance(250);  // capped to 200 ms: two frames of 83.3 ms
    EXPECT_EQ(scene.frame(), 2);
    scene.advance(10'250);  // ten seconds without a refresh: still at most 200 ms
    EXPECT_EQ(scene.frame(), 4);
    // The same state again keeps the clock running; a new row starts from its first frame.
    scene.set_state("walk", 10'250);
    EXPECT_EQ(scene.frame(), 4);

    scene.set_state("happy", 10'250);  // the jump row, 3 frames at 8 fps, played once
    for (std::int64_t t = 10'250; t <= 12'250; t += 100) scene.advance(t);
    EXPECT_EQ(scene.frame(), 2);
    scene.set_state("walk", 12'250);
    scene.set_state("jump", 12'250);
    EXPECT_EQ(scene.frame(), 0) << "re-entering a one-shot row plays it again";
}

TEST(PetScene, TheFacingMirrorsUnlessLeft) {
    PetScene scene(0, nullptr);
    EXPECT_TRUE(scene.mirrored());  // facing right at first: the sheets face left
    scene.set_facing("left");
    EXPECT_FALSE(scene.mirrored());
    scene.set_facing("up");  // kept as it is, drawn mirrored
    EXPECT_EQ(scene.facing(), "up");
    EXPECT_TRUE(scene.mirrored());
}

TEST(PetScene, BubbleLinesSkipARepeatAndOnlyAnIdleOrSleepingCatWithTheChatClosedSpeaks) {
    PetScene scene(0, nullptr);
    scene.set_state("sleep", 0);
    scene.show_bubble(24.5 / 25, 0);
    EXPECT_EQ(scene.bubble_text(), "feeling extra helpful today");
    scene.show_bubble(24.5 / 25, 0);  // the same pick again: the next line, wrapping to 0
    EXPECT_EQ(scene.last_line_index(), 0);
    EXPECT_EQ(scene.bubble_text(), "just vibing 🐾");
    EXPECT_TRUE(scene.can_speak());

    scene.set_state("work", 100);
    EXPECT_FALSE(scene.bubble_shown()) << "a busy cat keeps quiet";
    EXPECT_FALSE(scene.can_speak());
    scene.set_state("idle", 100);
    scene.show_bubble(0.5, 100);
    scene.set_chat_open(true, 200);
    EXPECT_FALSE(scene.bubble_shown()) << "opening the chat hides the bubble";
    EXPECT_FALSE(scene.can_speak());
}

TEST(PetScene, BubbleTimersAttemptBetween16And32SecondsAndShowFor7) {
    Scripted r{{0.5, 0.1, 0.0}};  // first delay 24 s; then line 2; then the next delay 16 s
    PetScene scene(1000, r.random());
    scene.advance(1000);
    scene.advance(24'999);
    EXPECT_FALSE(scene.bubble_shown());
    scene.advance(25'000);
    ASSERT_TRUE(scene.bubble_shown());
    EXPECT_EQ(scene.bubble_text(), "I organized your chaos while you blinked");
    EXPECT_DOUBLE_EQ(scene.bubble_opacity(25'000 + kBubbleFadeMs), 1.0);
    scene.advance(31'999);
    EXPECT_TRUE(scene.bubble_shown());
    scene.advance(32'000);
    EXPECT_FALSE(scene.bubble_shown());
    EXPECT_DOUBLE_EQ(scene.bubble_opacity(32'000 + kBubbleFadeMs), 0.0);

    // A busy cat lets its turn pass, and the cycle goes on.
    Scripted busy{{0.0, 0.0}};
    PetScene quiet(0, busy.random());
    quiet.set_state("work", 0);
    quiet.advance(0);
    quiet.advance(16'000);
    EXPECT_FALSE(quiet.bubble_shown());
    EXPECT_EQ(quiet.next_change(16'000) <= 16'000 + kPetMaxStepMs, true);
}

TEST(PetScene, TheNextRedrawIsDueAtTheNextFrameZzzStepOrFadeStep) {
    PetScene scene(0, nullptr);
    scene.advance(0);
    // Idle at 6 fps: the next frame in 167 ms, nothing sooner.
    EXPECT_EQ(scene.next_change(0), 167);
    scene.set_state("sleep", 0);  // 3 fps, but the zzz letters move 10 times a second
    scene.advance(0);
    EXPECT_EQ(scene.next_change(0), 100);
    scene.set_reduced_motion(true);  // still letters: only the frames
    EXPECT_EQ(scene.next_change(0), 334);
    scene.set_reduced_motion(false);
    scene.set_state("idle", 0);
    scene.set_action_text("reading the page", 0);  // a fade runs: every display refresh
    EXPECT_EQ(scene.next_change(0), kFadeStepMs);
    EXPECT_DOUBLE_EQ(scene.caption_opacity(kCaptionFadeMs), 1.0);
    scene.set_action_text("   ", kCaptionFadeMs);  // blank hides it
    EXPECT_DOUBLE_EQ(scene.caption_opacity(2 * kCaptionFadeMs), 0.0);

    // A one-shot row that has played out draws nothing new until the bubble's turn.
    PetScene held(0, nullptr);
    held.set_state("jump", 0);
    for (std::int64_t t = 0; t <= 1000; t += 100) held.advance(t);
    EXPECT_EQ(held.next_change(1000), kBubbleMinDelayMs);
}

TEST(PetScene, CaptionAndBubbleStayInsideTheWindowWithTheTailOnTheCat) {
    const PetRect box = pet_box(200, 210);
    EXPECT_EQ(box.x, 52);
    EXPECT_EQ(box.y, 46);
    EXPECT_TRUE(caption_rect(box, 400, 15).inside(200, 210)) << "a long caption is cut, not out";
    struct Case {
        double text_width;
        double text_height;
    };
    // One short line, the widest line, and three lines of wrapped text.
    for (const auto& c : {Case{60, 16}, Case{kBubbleTextMax, 16}, Case{kBubbleTextMax, 48}}) {
        const BubbleGeometry g = bubble_geometry(box, 200, c.text_width, c.text_height);
        EXPECT_TRUE(g.rect.inside(200, 210)) << c.text_width << " x " << c.text_height;
        EXPECT_EQ(g.tail_x, box.x + box.width / 2);
        EXPECT_GE(g.rect.right(), g.tail_x + 5) << "the tail must stay under the bubble";
    }
    // A short line sits centred over the cat.
    const BubbleGeometry short_line = bubble_geometry(box, 200, 60, 16);
    EXPECT_DOUBLE_EQ(short_line.rect.x + short_line.rect.width / 2, box.x + box.width / 2);
}

TEST(PetScene, ZzzLettersDriftAndFade) {
    EXPECT_FALSE(zzz_look(-1));
    auto start = zzz_look(0);
    ASSERT_TRUE(start);
    EXPECT_NEAR(start->opacity, 0, 1e-6);
    EXPECT_NEAR(start->y, 4, 1e-6);
    auto peak = zzz_look(0.4 * kZzzLoopMs);
    EXPECT_NEAR(peak->opacity, 1, 1e-3);
    auto end = zzz_look(kZzzLoopMs - 1);
    EXPECT_NEAR(end->x, 8, 0.01);
    EXPECT_NEAR(end->y, -16, 0.05);
}

}  // namespace
}  // namespace ruvo::platform
