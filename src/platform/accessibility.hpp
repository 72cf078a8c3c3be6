#pragma once
#include <optional>
#include <string>
#include <string_view>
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
    // Names the element to press() and insert_text() for as long as it exists; empty where
    // the tree cannot act on its elements.
    std::string handle;
};

// The foreground window: its title and its descendants, depth first in tree order.
struct UiWindow {
    std::string title;
    std::vector<UiElement> elements;
    // False when the rectangles are the window's own, its place on the screen unknown (a
    // Wayland window): they are then no points for the pointer.
    bool screen_coordinates = true;
};

class Accessibility {
  public:
    virtual ~Accessibility() = default;
    // Where this tree comes from, for the start-up log ("AT-SPI").
    virtual std::string name() const { return "unnamed"; }
    virtual util::Result<UiWindow> foreground_window(int max_depth) = 0;
    // The element with keyboard focus, if any.
    virtual util::Result<std::optional<UiElement>> focused_element() = 0;
    // Presses the element through its own action (as a screen reader does), without the
    // pointer. Fails when it offers none or refuses it.
    virtual util::Result<void> press(const std::string& handle);
    // Gives the element the keyboard focus and inserts `text` at its caret (at its end where
    // it has none), without the keyboard; what it held stays. Fails when it takes no text.
    virtual util::Result<void> insert_text(const std::string& handle, std::string_view text);
};

}  // namespace ruvo::platform
