// "Start with my desktop" through the page bridge of the real program: the entry in the
// isolated config folder is written, read back and removed.

#include <gtest/gtest.h>

#include "bridge_session.hpp"

namespace ruvo {
namespace {

namespace fs = std::filesystem;

class AutostartE2E : public testing::BridgeFixture {
  protected:
    fs::path entry() const { return home_ / "config" / "autostart" / "ruvo.desktop"; }
};

TEST_F(AutostartE2E, TheSwitchWritesReadsAndRemovesTheEntry) {
    start();
    EXPECT_EQ(ok_json("ruvo_get_autostart"), util::Json({{"enabled", false}}));

    EXPECT_EQ(ok_json("ruvo_set_autostart", R"({"enabled":true})"),
              util::Json({{"enabled", true}}));
    const std::string text = testing::read_text(entry());
    EXPECT_NE(text.find("\nExec=" + fs::canonical(RUVO_BINARY).string() + "\n"), std::string::npos)
        << text;
    EXPECT_EQ(ok_json("ruvo_get_autostart"), util::Json({{"enabled", true}}));

    // Turned off in the desktop's own start-up settings: the view shows it off.
    testing::write_text(entry(), text + "Hidden=true\n");
    EXPECT_EQ(ok_json("ruvo_get_autostart"), util::Json({{"enabled", false}}));

    EXPECT_EQ(ok_json("ruvo_set_autostart", R"({"enabled":false})"),
              util::Json({{"enabled", false}}));
    EXPECT_FALSE(fs::exists(entry()));

    auto bad = invoke("ruvo_set_autostart", R"({"enabled":"yes"})");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400) << bad->body;
}

}  // namespace
}  // namespace ruvo
