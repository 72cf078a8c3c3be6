#pragma once
// A test suite that keeps one connection to the virtual display open from start to end: the
// virtual server resets (pointer and all) when its last client leaves, and a real desktop
// always has clients. Include it last: Xlib defines macros that clash with other headers.

#include <X11/Xlib.h>
#include <gtest/gtest.h>

namespace ruvo::testing {

struct DisplayHeldOpen : ::testing::Test {
    static inline Display* keep_alive = nullptr;
    static void SetUpTestSuite() { keep_alive = XOpenDisplay(nullptr); }
    static void TearDownTestSuite() {
        if (keep_alive != nullptr) XCloseDisplay(keep_alive);
        keep_alive = nullptr;
    }
};

}  // namespace ruvo::testing
