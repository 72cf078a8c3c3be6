#include "platform/posix/procfs_process_list.hpp"
#include "platform/x11/x11_window_titles.hpp"

// Xlib last: it defines None, Success and more as macros.
// clang-format off
#include <gtest/gtest.h>
#include <unistd.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// clang-format on

#include <algorithm>
#include <string>
#include <vector>

namespace ruvo::platform {
namespace {

// Top-level windows made by this test, carrying what window managers and toolkits set.
class Windows {
  public:
    Windows() : d_(XOpenDisplay(nullptr)) {}
    ~Windows() {
        if (d_ == nullptr) return;
        XDeleteProperty(d_, DefaultRootWindow(d_), atom("_NET_CLIENT_LIST"));
        XCloseDisplay(d_);
    }
    Windows(const Windows&) = delete;
    Windows& operator=(const Windows&) = delete;

    bool open() const { return d_ != nullptr; }

    // `utf8_title` goes in _NET_WM_NAME, `legacy_title` (Latin-1) in WM_NAME; empty: not set.
    Window make(unsigned long pid, const std::string& utf8_title, const std::string& legacy_title,
                bool mapped) {
        Window w = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 50, 50, 0, 0, 0);
        XChangeProperty(d_, w, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pid), 1);
        if (!utf8_title.empty()) {
            XChangeProperty(d_, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(utf8_title.data()),
                            static_cast<int>(utf8_title.size()));
        }
        if (!legacy_title.empty()) {
            XChangeProperty(d_, w, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(legacy_title.data()),
                            static_cast<int>(legacy_title.size()));
        }
        if (mapped) XMapWindow(d_, w);
        XSync(d_, False);
        return w;
    }

    // What a window manager publishes: the windows it manages.
    void set_client_list(std::vector<Window> windows) {
        std::vector<unsigned long> ids(windows.begin(), windows.end());
        XChangeProperty(d_, DefaultRootWindow(d_), atom("_NET_CLIENT_LIST"), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(ids.data()),
                        static_cast<int>(ids.size()));
        XSync(d_, False);
    }

  private:
    Atom atom(const char* name) { return XInternAtom(d_, name, False); }
    Display* d_;
};

TEST(X11WindowTitles, TitlesByProcessFromTheWindowSystem) {
    Windows windows;
    ASSERT_TRUE(windows.open());
    const unsigned long me = static_cast<unsigned long>(::getpid());
    windows.make(me, "RUVO \xf0\x9f\x90\xbe t\xc3\xaates", "", true);
    windows.make(me + 1, "", "caf\xe9", true);  // WM_NAME only, in Latin-1
    windows.make(me + 2, "", "", true);         // no title at all
    const Window managed = windows.make(me + 3, "Managed", "", false);

    // No window manager: the viewable top-level windows.
    auto titles = x11_window_titles();
    EXPECT_EQ(titles[static_cast<int>(me)], "RUVO \xf0\x9f\x90\xbe t\xc3\xaates");
    EXPECT_EQ(titles[static_cast<int>(me + 1)], "caf\xc3\xa9");
    EXPECT_EQ(titles.count(static_cast<int>(me + 2)), 0u);
    EXPECT_EQ(titles.count(static_cast<int>(me + 3)), 0u) << "an unmapped window counted";

    // The process list carries them.
    ProcfsProcessList lister([] { return x11_window_titles(); });
    auto list = lister.list();
    ASSERT_TRUE(list.ok()) << list.error().full();
    auto self = std::find_if(list->begin(), list->end(),
                             [&](const ProcessEntry& e) { return e.pid == ::getpid(); });
    ASSERT_NE(self, list->end());
    EXPECT_EQ(self->window_title, "RUVO \xf0\x9f\x90\xbe t\xc3\xaates");

    // A window manager's client list is taken as it is, even with a window that has closed
    // since (reading it fails on the server, which must not end this program).
    windows.set_client_list({0x3fffff0, managed});
    titles = x11_window_titles();
    EXPECT_EQ(titles,
              (std::unordered_map<int, std::string>{{static_cast<int>(me + 3), "Managed"}}));
}

TEST(X11WindowTitles, NoDisplayNoTitles) {
    // Not a display number: no server anywhere can answer to it.
    EXPECT_TRUE(x11_window_titles(":ruvo-no-display").empty());
}

}  // namespace
}  // namespace ruvo::platform
