#pragma once
// The top-level windows on an X11 display by the pid of the process that owns them: the
// window manager's client list (_NET_CLIENT_LIST) with each window's _NET_WM_PID and
// _NET_WM_NAME (UTF-8), or WM_NAME when a window has no UTF-8 title. Without a window
// manager that keeps a client list, the root's viewable children are used.

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/window_directory.hpp"

namespace ruvo::platform {

// The first titled window of each process. Empty when the display cannot be opened (or
// nothing has a title); `display` empty means the environment's DISPLAY.
std::unordered_map<int, std::string> x11_window_titles(const std::string& display = {});

// The shown top-level windows of process `pid`, in stacking order from the bottom. Empty
// when the display cannot be opened or the process sets no _NET_WM_PID.
std::vector<TitledWindow> x11_windows_of(int pid, const std::string& display = {});

// The X server as the directory of its clients' windows; `display` empty means DISPLAY's.
class X11WindowDirectory final : public WindowDirectory {
  public:
    explicit X11WindowDirectory(std::string display = {}) : display_(std::move(display)) {}
    std::vector<TitledWindow> windows_of(int pid) override { return x11_windows_of(pid, display_); }

  private:
    std::string display_;
};

}  // namespace ruvo::platform
