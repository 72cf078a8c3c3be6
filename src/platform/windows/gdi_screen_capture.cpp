/*
 * Lists the desktop's monitors and copies one monitor's pixels into an RGBA image. monitors()
 * collects entries through the add_monitor callback, and capture() uses the position and size of
 * such an entry as the source rectangle for BitBlt. Both hold a PhysicalPixels scope while they
 * work, so the coordinates of one fit the other.
 */
#include "platform/windows/gdi_screen_capture.hpp"

#include <windows.h>

#include <cstring>

#include "platform/windows/dpi_scope.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win_error.hpp"

namespace ruvo::platform {
namespace {

// `data` is the list owned by monitors(). A monitor that cannot be queried is skipped with TRUE,
// since FALSE would end the enumeration and make it count as failed.
BOOL CALLBACK add_monitor(HMONITOR handle, HDC, LPRECT, LPARAM data) {
    auto* list = reinterpret_cast<std::vector<MonitorInfo>*>(data);
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (!::GetMonitorInfoW(handle, &info)) return TRUE;
    MonitorInfo m;
    m.name = os::win::utf8_of(info.szDevice);
    m.position = {info.rcMonitor.left, info.rcMonitor.top};
    // The edges are virtual desktop coordinates and may be negative: left -1920 and right 0 give a
    // width of 1920.
    m.size = {info.rcMonitor.right - info.rcMonitor.left,
              info.rcMonitor.bottom - info.rcMonitor.top};
    m.scale_factor = win::monitor_scale(handle);
    if (info.dwFlags & MONITORINFOF_PRIMARY) {
        list->insert(list->begin(), std::move(m));
    } else {
        list->push_back(std::move(m));
    }
    return TRUE;
}

struct ScreenDc {
    HDC dc = ::GetDC(nullptr);
    ~ScreenDc() {
        if (dc) ::ReleaseDC(nullptr, dc);
    }
};

}  // namespace

util::Result<std::vector<MonitorInfo>> GdiScreenCapture::monitors() {
    win::PhysicalPixels physical;
    std::vector<MonitorInfo> list;
    if (!::EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&list)))
        return util::Error(win::last_error_text("could not list the monitors"));
    if (list.empty()) return util::Error("the desktop has no monitor");
    return list;
}

util::Result<RgbaImage> GdiScreenCapture::capture(const MonitorInfo& monitor) {
    const int w = monitor.size.width;
    const int h = monitor.size.height;
    if (w <= 0 || h <= 0) return util::Error("the monitor '" + monitor.name + "' has no size");
    win::PhysicalPixels physical;
    ScreenDc screen;
    if (!screen.dc) return util::Error(win::last_error_text("could not reach the screen"));
    HDC mem = ::CreateCompatibleDC(screen.dc);
    if (!mem) return util::Error(win::last_error_text("could not read the screen"));
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof bmi.bmiHeader;
    bmi.bmiHeader.biWidth = w;
    bmi.bmiHeader.biHeight = -h;  // rows top to bottom
    bmi.bmiHeader.biPlanes = 1;
    // At 32 bits per pixel the rows need no padding, so the bitmap is one run of w * h * 4 bytes,
    // which the copy loop relies on.
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(mem, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap || !bits) {
        ::DeleteDC(mem);
        return util::Error(win::last_error_text("no memory for the screen's picture"));
    }
    // The previous object is kept because a bitmap must be deselected before it can be deleted.
    HGDIOBJ old = ::SelectObject(mem, bitmap);
    // CAPTUREBLT: layered windows (tooltips, the pet itself) are on the screen the user sees.
    const BOOL ok = ::BitBlt(mem, 0, 0, w, h, screen.dc, monitor.position.x, monitor.position.y,
                             SRCCOPY | CAPTUREBLT);
    // Saved before the cleanup calls can change it. The flush then completes any batched drawing
    // before the bits are read directly.
    const DWORD error = ok ? 0 : ::GetLastError();
    ::GdiFlush();
    RgbaImage image;
    if (ok) {
        image.width = w;
        image.height = h;
        image.pixels.resize(static_cast<std::size_t>(w) * h * 4);
        const auto* src = static_cast<const std::uint8_t*>(bits);
        auto* dst = image.pixels.data();
        // GDI stores blue, green, red and an unused byte; the image wants red, green, blue and
        // alpha. The bytes 10, 20, 30, 0 become 30, 20, 10, 255, fully opaque.
        for (std::size_t i = 0, n = static_cast<std::size_t>(w) * h; i < n; ++i) {
            dst[4 * i + 0] = src[4 * i + 2];
            dst[4 * i + 1] = src[4 * i + 1];
            dst[4 * i + 2] = src[4 * i + 0];
            dst[4 * i + 3] = 255;
        }
    }
    ::SelectObject(mem, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(mem);
    if (!ok) return util::Error(win::error_text("could not read the screen", error));
    return image;
}

}  // namespace ruvo::platform
