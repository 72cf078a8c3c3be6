#pragma once
#include <string>

namespace ruvo::platform {

struct PhysicalPoint {
    int x = 0;
    int y = 0;
};

struct PhysicalSize {
    int width = 0;
    int height = 0;
};

// A monitor in physical pixels with its scale factor (logical = physical / scale).
struct MonitorInfo {
    std::string name;
    PhysicalPoint position;
    PhysicalSize size;
    double scale_factor = 1.0;
};

}  // namespace ruvo::platform
