// gtest before Xlib: Xlib defines None as a macro.
// clang-format off
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "desktop_support.hpp"
#include "platform/freedesktop/libnotify_notifier.hpp"
#include "platform/x11/x11_hotkey_service.hpp"
#include "test_support.hpp"

// Exercises the X11 hotkey service and the libnotify notifier against a live X display, session
// bus and notification daemon. The hotkey tests inject key events over their own X connection, and
// the registered handler appends to a locked list that the test polls. The notifier tests either
// point the bus address at a missing socket or start dunst and wait for its bus name before
// sending.
extern char** environ;

namespace ruvo::platform {
namespace {

using testing::command_output;
using testing::eventually;

class Keyboard {
  public:
    Keyboard() : d_(XOpenDisplay(nullptr)) {}
    ~Keyboard() {
        if (d_) XCloseDisplay(d_);
    }
    Display* display() const { return d_; }
    void key(KeySym sym, bool press) {
        XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, sym), press ? True : False, CurrentTime);
        // Without the sync the fake event could sit in Xlib's output buffer and not reach the
        // server.
        XSync(d_, False);
    }
    // Presses the keys in order and releases them in reverse order.
    void chord(std::initializer_list<KeySym> keys) {
        for (auto k : keys) key(k, true);
        // For Ctrl, Shift, H the H goes up first, while both modifiers are still down.
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) key(*it, false);
    }

  private:
    Display* d_;
};

struct Recorder {
    std::mutex mu;
    std::vector<bool> events;
    // The handler captures this, so the Recorder must outlive every call to it.
    std::function<void(bool)> handler() {
        return [this](bool pressed) {
            std::lock_guard lock(mu);
            events.push_back(pressed);
        };
    }
    std::vector<bool> snapshot() {
        std::lock_guard lock(mu);
        return events;
    }
};

TEST(X11HotkeyService, CtrlShiftHCallsTheHandlerOncePerPressAndRelease) {
    Keyboard kb;
    ASSERT_NE(kb.display(), nullptr);
    Recorder rec;
    X11HotkeyService hotkeys;
    auto r = hotkeys.register_hotkey("CmdOrCtrl+Shift+H", rec.handler());
    ASSERT_TRUE(r) << r.error().full();

    kb.chord({XK_Control_L, XK_Shift_L, XK_h});
    ASSERT_TRUE(eventually([&] { return rec.snapshot().size() >= 2; }));
    EXPECT_EQ(rec.snapshot(), (std::vector<bool>{true, false}));

    // H alone and Ctrl+H are not the shortcut.
    kb.chord({XK_h});
    kb.chord({XK_Control_L, XK_h});
    // With Caps Lock on the grab still holds.
    kb.chord({XK_Caps_Lock});
    kb.chord({XK_Control_L, XK_Shift_L, XK_h});
    // A second tap turns Caps Lock off again, so the lock does not leak into later tests.
    kb.chord({XK_Caps_Lock});
    ASSERT_TRUE(eventually([&] { return rec.snapshot().size() >= 4; }));
    // The wait above returns at the fourth event; the pause lets a surplus one arrive. H and
    // Ctrl+H should add nothing, so two full chords give exactly four entries.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(rec.snapshot(), (std::vector<bool>{true, false, true, false}));
}

TEST(X11HotkeyService, AShortcutHeldByAnotherProgramFailsToRegister) {
    Keyboard other;
    ASSERT_NE(other.display(), nullptr);
    Display* d = other.display();
    // X lets one client hold a given key and modifier combination on a window, so a second grab of
    // it is refused.
    XGrabKey(d, XKeysymToKeycode(d, XK_h), ControlMask | ShiftMask, DefaultRootWindow(d), True,
             GrabModeAsync, GrabModeAsync);
    // The grab must be in force at the server before the service tries on its own connection.
    XSync(d, False);

    X11HotkeyService hotkeys;
    Recorder rec;
    auto r = hotkeys.register_hotkey("CmdOrCtrl+Shift+H", rec.handler());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "the shortcut CmdOrCtrl+Shift+H is already taken by another program");

    // Another shortcut still registers on the same service.
    auto r2 = hotkeys.register_hotkey("Ctrl+Alt+F5", rec.handler());
    EXPECT_TRUE(r2) << r2.error().full();
}

// Starts a program and ends it (SIGTERM) when destroyed.
class Peer {
  public:
    explicit Peer(std::vector<std::string> argv) {
        std::vector<char*> args;
        // The pointers refer to the by-value argv, which lives until the spawn call has returned.
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
    }
    ~Peer() {
        // The guard matters: kill with pid -1 would signal every process the user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Reaps the child so no zombie remains.
            waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
};

bool notification_service_up() {
    // A failed dbus-send prints no "boolean true", so it counts as not up yet.
    return command_output(
               "dbus-send --session --print-reply --dest=org.freedesktop.DBus "
               "/org/freedesktop/DBus "
               "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null")
               .find("boolean true") != std::string::npos;
}

TEST(LibnotifyNotifier, WithoutASessionBusTheFailureIsAClearText) {
    testing::ScopedEnv env;
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ruvo-test-bus");
    LibnotifyNotifier notifier;
    auto r = notifier.notify("RUVO is hidden", "body");
    ASSERT_FALSE(r);
    // Searching backwards from position 0 makes this a prefix test; the text after it is left
    // open.
    EXPECT_EQ(r.error().message.rfind("could not show the notification: ", 0), 0u)
        << r.error().message;
}

TEST(LibnotifyNotifier, ReachesTheRunningNotificationDaemon) {
    Peer dunst({"dunst"});
    ASSERT_TRUE(dunst.started());
    ASSERT_TRUE(eventually([] { return notification_service_up(); }))
        << "dunst did not take the bus name";

    LibnotifyNotifier notifier;
    auto r = notifier.notify("RUVO is hidden", "Still working in the background.");
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_TRUE(eventually([] {
        // History is counted too, so a notification that has already left the screen still passes.
        auto out = command_output("dunstctl count displayed 2>/dev/null") +
                   command_output("dunstctl count history 2>/dev/null");
        // Any non-zero digit means a count above zero: "0" and "0" fail, "1" and "0" pass.
        return out.find_first_of("123456789") != std::string::npos;
    })) << "dunst shows no notification";
}

}  // namespace
}  // namespace ruvo::platform
