/*
 * Switches the calling thread to physical pixels and reads monitor scale factors. The DPI
 * functions are looked up by name at run time, once each, so a system without them yields a null
 * pointer and a fallback rather than a failure to load.
 */
#include "platform/windows/dpi_scope.hpp"

#include <windows.h>

namespace ruvo::platform::win {
namespace {

using SetContextFn = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);
using MonitorDpiFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);

template <class Fn>
Fn system_function(const wchar_t* module, const char* name) {
    HMODULE m = ::GetModuleHandleW(module);
    if (!m) m = ::LoadLibraryW(module);
    if (!m) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(m, name)));
}

SetContextFn set_context() {
    static const SetContextFn fn =
        system_function<SetContextFn>(L"user32.dll", "SetThreadDpiAwarenessContext");
    return fn;
}

}  // namespace

PhysicalPixels::PhysicalPixels() {
    if (auto fn = set_context()) previous_ = fn(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

// previous_ stays null when the switch was unavailable or refused, and then there is nothing to
// restore.
PhysicalPixels::~PhysicalPixels() {
    if (auto fn = set_context(); fn && previous_) fn(static_cast<DPI_AWARENESS_CONTEXT>(previous_));
}

double monitor_scale(void* monitor) {
    // shcore's GetDpiForMonitor, MDT_EFFECTIVE_DPI (0).
    static const MonitorDpiFn fn = system_function<MonitorDpiFn>(L"shcore.dll", "GetDpiForMonitor");
    UINT x = 0, y = 0;
    // 144 dpi gives 1.5. Otherwise the whole screen's dpi is used, and 1.0 if that is unknown too.
    if (fn && fn(static_cast<HMONITOR>(monitor), 0, &x, &y) == S_OK && x > 0) return x / 96.0;
    HDC screen = ::GetDC(nullptr);
    const int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSX) : 0;
    if (screen) ::ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi / 96.0 : 1.0;
}

}  // namespace ruvo::platform::win
