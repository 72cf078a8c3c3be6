#pragma once
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace ruvo::platform {

// Control kinds as the tools name them; desktops map their own roles onto these.
enum class UiRole {
    Button,
    CheckBox,
    ComboBox,
    Edit,
    Hyperlink,
    ListItem,
    MenuItem,
    RadioButton,
    TabItem,
    SplitButton,
    SpinButton,
    Slider,
    TreeItem,
    TableCell,
    Text,
    Document,
    Other
};

struct UiRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// What an element's states say beyond enabled and shown: read back after an action to tell
// whether it took.
struct UiStates {
    bool focused = false;
    bool checked = false;
    bool pressed = false;
    bool selected = false;
    bool expanded = false;
    bool operator==(const UiStates&) const = default;
};

struct UiElement {
    UiRole role = UiRole::Other;
    std::string name;
    bool enabled = false;
    bool offscreen = true;
    std::optional<UiRect> rect;  // physical screen pixels; absent when it could not be read
    int depth = 0;               // 1 for the window's direct children
    UiStates states;
    // What an editable field holds (its first few thousand characters); absent for other
    // kinds and where it cannot be read.
    std::optional<std::string> value;
    bool secret = false;  // a password field: what it holds is never shown
};

// The foreground window: its title and its descendants, depth first in tree order.
struct UiWindow {
    std::string title;
    std::vector<UiElement> elements;
};

class Accessibility {
  public:
    virtual ~Accessibility() = default;
    // Where this tree comes from, for the start-up log ("AT-SPI").
    virtual std::string name() const { return "unnamed"; }
    virtual util::Result<UiWindow> foreground_window(int max_depth) = 0;
    // The element with keyboard focus, if any.
    virtual util::Result<std::optional<UiElement>> focused_element() = 0;
};

}  // namespace ruvo::platform
