#pragma once
// A top-level window as the system names it (an X window id, a window handle): 64 bits that
// only the back end which handed them out reads.

#include <cstdint>

namespace ruvo::platform {

struct NativeWindow {
    std::uint64_t value = 0;  // 0: no window

    explicit operator bool() const { return value != 0; }
    friend bool operator==(NativeWindow, NativeWindow) = default;
};

}  // namespace ruvo::platform
