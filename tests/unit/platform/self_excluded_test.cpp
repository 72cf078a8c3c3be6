#include "platform/self_excluded.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_window_shell.hpp"

namespace ruvo::platform {
namespace {

// A window shell whose agent calls land in the same log as what the inner facilities do.
std::shared_ptr<testing::FakeWindowShell> log_shell(std::vector<std::string>& log) {
    auto shell = std::make_shared<testing::FakeWindowShell>();
    shell->agent_log = [&log](const std::string& what) { log.push_back(what); };
    return shell;
}

class LogScreen final : public ScreenCapture {
  public:
    explicit LogScreen(std::vector<std::string>& log) : log_(log) {}
    util::Result<std::vector<MonitorInfo>> monitors() override {
        return std::vector<MonitorInfo>{};
    }
    util::Result<RgbaImage> capture(const MonitorInfo& m) override {
        if (fail) {
            log_.push_back("capture");
            return util::Error("capture: no display");
        }
        if (m.size.width <= 1) {
            log_.push_back("capture");
            return RgbaImage{1, 1, {1, 2, 3, 4}};
        }
        // A real area: every pixel holds the number of the read, so the test can tell them
        // apart.
        ++reads;
        log_.push_back("capture " + std::to_string(m.size.width) + "x" +
                       std::to_string(m.size.height) + "+" + std::to_string(m.position.x) + "+" +
                       std::to_string(m.position.y));
        RgbaImage img{m.size.width, m.size.height, {}};
        img.pixels.assign(static_cast<std::size_t>(m.size.width) * m.size.height * 4,
                          static_cast<std::uint8_t>(reads));
        return img;
    }
    int reads = 0;
    util::Result<RgbaImage> capture_without(const MonitorInfo&, NativeWindow window) override {
        log_.push_back("compose " + std::to_string(window.value));
        if (!composes) return util::Error("no compositing manager runs");
        return RgbaImage{1, 1, {5, 6, 7, 8}};
    }
    bool fail = false;
    bool composes = false;

  private:
    std::vector<std::string>& log_;
};

class LogSession final : public InputSession {
  public:
    explicit LogSession(std::vector<std::string>& log) : log_(log) {}
    ~LogSession() override { log_.push_back("end"); }
    util::Result<PhysicalPoint> cursor_position() override { return PhysicalPoint{0, 0}; }
    util::Result<void> move_to(int, int) override { return note("move"); }
    util::Result<void> click(MouseButton) override { return note("click"); }
    util::Result<void> type_text(std::string_view) override { return note("type"); }
    util::Result<void> key_down(const SynthKey&) override { return note("down"); }
    util::Result<void> key_up(const SynthKey&) override { return note("up"); }
    util::Result<void> scroll(int, int) override { return note("scroll"); }

  private:
    util::Result<void> note(const char* what) {
        log_.push_back(what);
        return {};
    }
    std::vector<std::string>& log_;
};

class LogInput final : public InputSynth {
  public:
    explicit LogInput(std::vector<std::string>& log) : log_(log) {}
    util::Result<std::unique_ptr<InputSession>> open() override {
        return std::unique_ptr<InputSession>(std::make_unique<LogSession>(log_));
    }

  private:
    std::vector<std::string>& log_;
};

using Log = std::vector<std::string>;

TEST(SelfExcluded, CapturesHideTheWindowOnlyAroundTheReadAndAlwaysShowItAgain) {
    Log log;
    auto shell = log_shell(log);
    shell->set_position_readable(false);  // hidden for the whole read
    auto inner = std::make_shared<LogScreen>(log);
    ScreenWithoutSelf screen(inner, shell);
    ASSERT_TRUE(screen.capture(MonitorInfo{}).ok());
    inner->fail = true;
    EXPECT_EQ(screen.capture(MonitorInfo{}).error().message, "capture: no display");
    EXPECT_EQ(log, (Log{"hide", "capture", "show", "hide", "capture", "show"}));
}

TEST(SelfExcluded, CapturesComposeWhatLiesBeneathWhereTheScreenCanLeavingTheWindowAlone) {
    Log log;
    auto shell = log_shell(log);
    shell->window_id = 77;
    shell->set_position_readable(false);
    auto inner = std::make_shared<LogScreen>(log);
    ScreenWithoutSelf screen(inner, shell);
    inner->composes = true;
    auto composed = screen.capture(MonitorInfo{});
    ASSERT_TRUE(composed.ok());
    EXPECT_EQ(composed->pixels, (std::vector<std::uint8_t>{5, 6, 7, 8}));
    EXPECT_EQ(log, (Log{"compose 77"}));

    // A screen that cannot: the window is hidden for a plain read instead.
    log.clear();
    inner->composes = false;
    auto read = screen.capture(MonitorInfo{});
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->pixels, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(log, (Log{"compose 77", "hide", "capture", "show"}));
}

TEST(SelfExcluded, WithoutCompositionOnlyThePartTheWindowCoversIsReadWhileItIsHidden) {
    Log log;
    auto shell = log_shell(log);
    shell->window_id = 77;
    shell->set_physical_position(90, 20);  // over the monitor's right edge
    shell->set_physical_size(PhysicalSize{30, 40});
    auto inner = std::make_shared<LogScreen>(log);
    ScreenWithoutSelf screen(inner, shell);
    MonitorInfo m;
    m.position = {0, 0};
    m.size = {100, 80};
    auto shot = screen.capture(m);
    ASSERT_TRUE(shot.ok()) << shot.error().full();
    // The whole screen first, with the window; then, hidden, the part of it on this monitor.
    EXPECT_EQ(log,
              (Log{"compose 77", "capture 100x80+0+0", "hide", "capture 10x40+90+20", "show"}));
    auto at = [&](int x, int y) {
        return shot->pixels[(static_cast<std::size_t>(y) * 100 + x) * 4];
    };
    EXPECT_EQ(at(89, 30), 1);  // beside the window: the first read
    EXPECT_EQ(at(90, 20), 2);  // where it is: what lies beneath
    EXPECT_EQ(at(99, 59), 2);
    EXPECT_EQ(at(99, 60), 1);

    // A window on another monitor is not hidden; one whose place cannot be told is, for the
    // whole read.
    log.clear();
    shell->set_physical_position(500, 500);
    ASSERT_TRUE(screen.capture(m).ok());
    shell->set_position_readable(false);
    ASSERT_TRUE(screen.capture(m).ok());
    EXPECT_EQ(log, (Log{"compose 77", "capture 100x80+0+0", "compose 77", "hide",
                        "capture 100x80+0+0", "show"}));
}

TEST(SelfExcluded, PointerInputPassesThroughAndTypingFirstGivesTheFocusBack) {
    Log log;
    auto shell = log_shell(log);
    InputPastSelf input(std::make_shared<LogInput>(log), shell);
    {
        auto session = input.open();
        ASSERT_TRUE(session.ok());
        ASSERT_TRUE((*session)->move_to(5, 5).ok());
        ASSERT_TRUE((*session)->click(MouseButton::Left).ok());
        ASSERT_TRUE((*session)->type_text("hi").ok());
        ASSERT_TRUE((*session)->key_down(SynthKey{"enter"}).ok());
        ASSERT_TRUE((*session)->key_up(SynthKey{"enter"}).ok());
    }
    // The focus goes back once, before the first key; the shape comes back after the session.
    EXPECT_EQ(log, (Log{"pass", "move", "click", "yield", "type", "down", "up", "end", "unpass"}));

    // When the focus cannot go back, nothing is typed into RUVO's own chat box.
    log.clear();
    shell->focus_error = "the window used before is gone";
    auto session = input.open();
    ASSERT_TRUE(session.ok());
    auto typed = (*session)->type_text("secret");
    ASSERT_FALSE(typed.ok());
    EXPECT_EQ(typed.error().message,
              "cannot type into another window: the window used before is gone");
    EXPECT_EQ(log, (Log{"pass", "yield"}));
}

}  // namespace
}  // namespace ruvo::platform
