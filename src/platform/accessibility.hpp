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

struct UiElement {
    UiRole role = UiRole::Other;
    std::string name;
    bool enabled = false;
    bool offscreen = true;
    std::optional<UiRect> rect;  // physical screen pixels; absent when it could not be read
    int depth = 0;               // 1 for the window's direct children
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
