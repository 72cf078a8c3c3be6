#pragma once
// What the X11 back ends share: an owned display connection and a scope in which protocol
// errors on that connection are caught instead of ending the program.

#include <X11/Xlib.h>

#include <memory>
#include <mutex>
#include <string>

#include "util/result.hpp"

namespace ruvo::platform {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// `name` empty means the DISPLAY of the environment.
util::Result<DisplayPtr> open_display(const std::string& name);

// Xlib reports protocol errors through one process-wide handler whose default ends the
// program. While a trap lives, errors on its connection are recorded and the rest passed on
// to the previous handler. One trap at a time in the whole program.
class ErrorTrap {
  public:
    explicit ErrorTrap(Display* d);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    // Waits for the server's answers to everything sent so far; the error code if one failed.
    int sync(Display* d);

  private:
    std::lock_guard<std::mutex> lock_;
};

std::string error_text(Display* d, int code);

}  // namespace ruvo::platform
