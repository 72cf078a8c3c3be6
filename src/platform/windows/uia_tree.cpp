#include "platform/windows/uia_tree.hpp"

#include "platform/windows/com_ptr.hpp"
#include "platform/windows/ui_walk.hpp"
#include "platform/windows/win_error.hpp"
#include "util/text.hpp"

namespace ruvo::platform::win {
namespace {

using uia::IUIAutomationElement;
using uia::IUIAutomationTreeWalker;

// A BOOL property: false where the element cannot say.
template <class Getter>
bool flag(IUIAutomationElement& e, Getter getter) {
    BOOL value = FALSE;
    return SUCCEEDED((e.*getter)(&value)) && value;
}

std::optional<int> int_property(IUIAutomationElement& e, uia::PropertyId id) {
    Variant v;
    if (FAILED(e.GetCurrentPropertyValue(id, v.put())) || v.get().vt != VT_I4) return std::nullopt;
    return v.get().lVal;
}

bool bool_property(IUIAutomationElement& e, uia::PropertyId id) {
    Variant v;
    return SUCCEEDED(e.GetCurrentPropertyValue(id, v.put())) && v.get().vt == VT_BOOL &&
           v.get().boolVal != VARIANT_FALSE;
}

std::optional<std::string> text_property(IUIAutomationElement& e, uia::PropertyId id) {
    Variant v;
    if (FAILED(e.GetCurrentPropertyValue(id, v.put())) || v.get().vt != VT_BSTR)
        return std::nullopt;
    const BSTR s = v.get().bstrVal;
    return s ? os::win::utf8_of(std::wstring_view(s, ::SysStringLen(s))) : std::string();
}

UiElement describe_element(IUIAutomationElement& e) {
    UiElement out;
    uia::ControlTypeId type = 0;
    if (SUCCEEDED(e.get_CurrentControlType(&type))) out.role = uia_role(type);
    Bstr name;
    if (SUCCEEDED(e.get_CurrentName(name.put()))) out.name = name.utf8();
    out.enabled = flag(e, &IUIAutomationElement::get_CurrentIsEnabled);
    out.offscreen = flag(e, &IUIAutomationElement::get_CurrentIsOffscreen);
    out.states.focused = flag(e, &IUIAutomationElement::get_CurrentHasKeyboardFocus);
    // Each state is asked only of the kinds that have it: every question is a call into the
    // window's program.
    switch (out.role) {
        case UiRole::Button:
            out.states.pressed = int_property(e, uia::kToggleStateProperty) == 1;
            break;
        case UiRole::CheckBox:
            out.states.checked = int_property(e, uia::kToggleStateProperty) == 1;
            break;
        case UiRole::RadioButton:
        case UiRole::ListItem:
        case UiRole::TabItem:
        case UiRole::TableCell:
            out.states.selected = bool_property(e, uia::kSelectionItemIsSelectedProperty);
            break;
        case UiRole::TreeItem:
            out.states.selected = bool_property(e, uia::kSelectionItemIsSelectedProperty);
            [[fallthrough]];
        case UiRole::ComboBox:
        case UiRole::MenuItem:
        case UiRole::SplitButton: {
            const auto state = int_property(e, uia::kExpandCollapseStateProperty);
            out.states.expanded = state == 1 || state == 2;
            break;
        }
        default:
            break;
    }
    if (out.role == UiRole::Edit) {
        out.secret = flag(e, &IUIAutomationElement::get_CurrentIsPassword);
        // A password field's contents are not asked for at all.
        if (!out.secret) {
            if (auto value = text_property(e, uia::kValueValueProperty))
                out.value = util::take_chars(*value, kValueChars);
        }
    }
    if (out.role != UiRole::Other) {
        RECT r{};
        if (SUCCEEDED(e.get_CurrentBoundingRectangle(&r)) && r.right > r.left && r.bottom > r.top)
            out.rect = UiRect{r.left, r.top, r.right, r.bottom};
    }
    return out;
}

class UiaNode final : public UiNode {
  public:
    UiaNode(ComPtr<IUIAutomationElement> element, ComPtr<IUIAutomationTreeWalker> walker)
        : element_(std::move(element)), walker_(std::move(walker)) {}

    UiElement describe() override { return describe_element(*element_.get()); }

    std::vector<std::unique_ptr<UiNode>> children(int limit) override {
        std::vector<std::unique_ptr<UiNode>> out;
        ComPtr<IUIAutomationElement> child;
        if (FAILED(walker_->GetFirstChildElement(element_.get(), child.put()))) return out;
        while (child && static_cast<int>(out.size()) < limit) {
            ComPtr<IUIAutomationElement> next;
            if (FAILED(walker_->GetNextSiblingElement(child.get(), next.put()))) next = {};
            out.push_back(std::make_unique<UiaNode>(std::move(child), walker_));
            child = std::move(next);
        }
        return out;
    }

  private:
    ComPtr<IUIAutomationElement> element_;
    ComPtr<IUIAutomationTreeWalker> walker_;
};

}  // namespace

UiRole uia_role(uia::ControlTypeId type) {
    switch (type) {
        case uia::kButton:
            return UiRole::Button;
        case uia::kCheckBox:
            return UiRole::CheckBox;
        case uia::kComboBox:
            return UiRole::ComboBox;
        case uia::kEdit:
            return UiRole::Edit;
        case uia::kHyperlink:
            return UiRole::Hyperlink;
        case uia::kListItem:
            return UiRole::ListItem;
        case uia::kMenuItem:
            return UiRole::MenuItem;
        case uia::kRadioButton:
            return UiRole::RadioButton;
        case uia::kTabItem:
            return UiRole::TabItem;
        case uia::kSplitButton:
            return UiRole::SplitButton;
        case uia::kSpinner:
            return UiRole::SpinButton;
        case uia::kSlider:
            return UiRole::Slider;
        case uia::kTreeItem:
            return UiRole::TreeItem;
        case uia::kDataItem:
            return UiRole::TableCell;
        case uia::kText:
            return UiRole::Text;
        case uia::kDocument:
            return UiRole::Document;
        default:
            return UiRole::Other;
    }
}

util::Result<UiWindow> uia_window(uia::IUIAutomation& automation, HWND window, int max_depth) {
    ComPtr<IUIAutomationElement> root;
    HRESULT hr = automation.ElementFromHandle(window, root.put());
    if (FAILED(hr) || !root)
        return util::Error(hresult_text("UI Automation could not read the window in front", hr));
    ComPtr<IUIAutomationTreeWalker> walker;
    hr = automation.get_ControlViewWalker(walker.put());
    if (FAILED(hr) || !walker)
        return util::Error(hresult_text("UI Automation gave no control view", hr));
    UiWindow out;
    Bstr title;
    if (SUCCEEDED(root->get_CurrentName(title.put()))) out.title = title.utf8();
    UiaNode node(std::move(root), std::move(walker));
    out.elements = walk_tree(node, max_depth).elements;
    return out;
}

util::Result<std::optional<UiElement>> uia_focused_element(uia::IUIAutomation& automation,
                                                           int skip_process) {
    ComPtr<IUIAutomationElement> focused;
    const HRESULT hr = automation.GetFocusedElement(focused.put());
    if (FAILED(hr)) return util::Error(hresult_text("UI Automation could not find the focus", hr));
    if (!focused) return std::optional<UiElement>{};
    int pid = 0;
    if (skip_process != 0 && SUCCEEDED(focused->get_CurrentProcessId(&pid)) && pid == skip_process)
        return std::optional<UiElement>{};
    UiElement e = describe_element(*focused.get());
    e.depth = 0;
    return std::optional<UiElement>{std::move(e)};
}

}  // namespace ruvo::platform::win
