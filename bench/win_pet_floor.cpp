// The least a natively drawn pet can cost on Windows: a bare layered window doing only what the
// pet window does while the cat walks, at the same rates, for win_pet_idle.sh to measure beside
// the real program under Wine. A top-most 200x210 layered tool window at the bottom of the
// screen draws the walk row's 80x64 frames at 2x (the same embedded sheet, decoded and drawn by
// the same code) into a premultiplied DIB handed to UpdateLayeredWindow, advances the frame 12
// times a second and moves the window 2 px 30 times a second, back and forth over 200 px.
#include <windows.h>

#include <cstring>

#include "platform/pet_scene.hpp"
#include "platform/windows/win_pet_paint.hpp"

namespace {

using namespace ruvo::platform;

constexpr int kWidth = 200;
constexpr int kHeight = 210;
constexpr int kSpriteX = kWidth - 8 - 140 + (140 - 160) / 2;
constexpr int kSpriteY = kHeight - 24 - 128;
constexpr UINT_PTR kFrameTimer = 1;
constexpr UINT_PTR kMoveTimer = 2;

struct Floor {
    HWND hwnd = nullptr;
    HDC dc = nullptr;
    void* bits = nullptr;
    win::Canvas canvas{kWidth, kHeight};
    int frame = 0;
    int x0 = 0, y = 0, offset = 0, direction = 1;
};
Floor g;

void draw() {
    const win::SpriteSheet& walk = win::embedded_sheets()[static_cast<int>(PetSheet::Walk)];
    g.canvas.clear();
    win::draw_frame(g.canvas, walk, g.frame, 80, kSpriteX, kSpriteY, 2, true);
    std::memcpy(g.bits, g.canvas.px.data(), g.canvas.px.size() * 4);
    POINT at{g.x0 + g.offset, g.y};
    SIZE size{kWidth, kHeight};
    POINT origin{0, 0};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ::UpdateLayeredWindow(g.hwnd, nullptr, &at, &size, g.dc, &origin, 0, &blend, ULW_ALPHA);
}

LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_TIMER && wparam == kFrameTimer) {
        g.frame = (g.frame + 1) % 12;
        draw();
        return 0;
    }
    if (msg == WM_TIMER && wparam == kMoveTimer) {
        g.offset += 2 * g.direction;
        if (g.offset <= 0 || g.offset >= 200) g.direction = -g.direction;
        ::SetWindowPos(hwnd, nullptr, g.x0 + g.offset, g.y, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    if (msg == WM_DESTROY) ::PostQuitMessage(0);
    return ::DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace

int main() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"RuvoPetFloor";
    ::RegisterClassExW(&wc);
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    g.x0 = work.left + 40;
    g.y = work.bottom - kHeight;
    g.hwnd = ::CreateWindowExW(WS_EX_LAYERED | WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT,
                               wc.lpszClassName, L"RUVO floor", WS_POPUP, g.x0, g.y, kWidth,
                               kHeight, nullptr, nullptr, wc.hInstance, nullptr);
    if (!g.hwnd) return 1;
    g.dc = ::CreateCompatibleDC(nullptr);
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof bmi.bmiHeader;
    bmi.bmiHeader.biWidth = kWidth;
    bmi.bmiHeader.biHeight = -kHeight;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    HBITMAP bitmap = ::CreateDIBSection(g.dc, &bmi, DIB_RGB_COLORS, &g.bits, nullptr, 0);
    if (!bitmap) return 1;
    ::SelectObject(g.dc, bitmap);
    ::ShowWindow(g.hwnd, SW_SHOWNOACTIVATE);
    draw();
    ::SetTimer(g.hwnd, kFrameTimer, 1000 / 12, nullptr);
    ::SetTimer(g.hwnd, kMoveTimer, 33, nullptr);
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) ::DispatchMessageW(&msg);
    return 0;
}
