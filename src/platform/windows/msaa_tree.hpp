#pragma once
// A window read through MSAA (oleacc's IAccessible objects), for systems where UI Automation
// cannot be created: the same listing from the older interface.

#include <windows.h>

#include <optional>

#include "platform/accessibility.hpp"

namespace ruvo::platform::win {

// The window `window` (its client area's objects) down to `max_depth`.
util::Result<UiWindow> msaa_window(HWND window, int max_depth);
// The control `focus` (a window with the keyboard focus) as an element.
util::Result<std::optional<UiElement>> msaa_focused_element(HWND focus);

// The tools' kind for an MSAA role (ROLE_SYSTEM_*); `window_class` and `style` name what a
// plain client object is when the role says no more (standard controls whose accessible
// object reports only "client").
UiRole msaa_role(long role, const std::wstring& window_class, unsigned long style);

}  // namespace ruvo::platform::win
