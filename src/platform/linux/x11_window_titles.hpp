#pragma once
// The titles of the top-level windows on an X11 display, by the pid of the process that
// owns them: the window manager's client list (_NET_CLIENT_LIST) with each window's
// _NET_WM_PID and _NET_WM_NAME (UTF-8), or WM_NAME when a window has no UTF-8 title.
// Without a window manager that keeps a client list, the root's viewable children are used.

#include <string>
#include <unordered_map>

namespace ruvo::platform {

// The first titled window of each process. Empty when the display cannot be opened (or
// nothing has a title); `display` empty means the environment's DISPLAY.
std::unordered_map<int, std::string> x11_window_titles(const std::string& display = {});

}  // namespace ruvo::platform
