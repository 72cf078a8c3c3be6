#pragma once
// Coordinates in physical pixels for the calling thread while this lives: a program that is
// not DPI aware would otherwise see monitors, the pointer and captures scaled down to 96 dpi.
// Systems older than Windows 10 1607 have no per-thread setting; the program's own then holds.

namespace ruvo::platform::win {

class PhysicalPixels {
  public:
    PhysicalPixels();
    ~PhysicalPixels();
    PhysicalPixels(const PhysicalPixels&) = delete;
    PhysicalPixels& operator=(const PhysicalPixels&) = delete;

  private:
    void* previous_ = nullptr;  // the thread's context before, restored at the end
};

// The scale factor of the monitor `monitor` (an HMONITOR): its dpi / 96, 1 where unknown.
double monitor_scale(void* monitor);

}  // namespace ruvo::platform::win
