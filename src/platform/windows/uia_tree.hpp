#pragma once
// A window read through UI Automation: its control view, element by element.

#include <windows.h>

#include <optional>

#include "platform/accessibility.hpp"
#include "platform/windows/uia_client.hpp"

namespace ruvo::platform::win {

// The window `window` and its descendants down to `max_depth`.
util::Result<UiWindow> uia_window(uia::IUIAutomation& automation, HWND window, int max_depth);
// The element with the keyboard focus (none when the focus is nowhere, or in a window of the
// process `skip_process` when that is not 0).
util::Result<std::optional<UiElement>> uia_focused_element(uia::IUIAutomation& automation,
                                                           int skip_process = 0);

// The tools' kind for a UI Automation control type.
UiRole uia_role(uia::ControlTypeId type);

}  // namespace ruvo::platform::win
