#include "platform/windows/msaa_tree.hpp"

#include <oleacc.h>

#include <cwctype>
#include <vector>

#include "platform/windows/com_ptr.hpp"
#include "platform/windows/dpi_scope.hpp"
#include "platform/windows/ui_walk.hpp"
#include "platform/windows/win_error.hpp"
#include "util/text.hpp"

namespace ruvo::platform::win {
namespace {

// IID_IAccessible. The import library's own symbol is an entry of oleacc.dll's import table
// (its bytes are a jump, not the GUID), so the value is written here.
constexpr GUID kIidIAccessible = {
    0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

VARIANT child_variant(long id) {
    VARIANT v;
    ::VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = id;
    return v;
}

std::wstring class_of(HWND hwnd) {
    wchar_t name[64] = {};
    const int n = hwnd ? ::GetClassNameW(hwnd, name, 64) : 0;
    std::wstring out(name, n > 0 ? static_cast<std::size_t>(n) : 0);
    for (auto& c : out) c = static_cast<wchar_t>(std::towlower(c));
    return out;
}

HWND window_of(IAccessible* acc) {
    HWND hwnd = nullptr;
    if (FAILED(::WindowFromAccessibleObject(acc, &hwnd))) return nullptr;
    return hwnd;
}

// The client object of `hwnd`: the control itself, without its frame's title bar and menus.
ComPtr<IAccessible> client_of(HWND hwnd, HRESULT* result = nullptr) {
    ComPtr<IAccessible> acc;
    const HRESULT hr =
        ::AccessibleObjectFromWindow(hwnd, static_cast<DWORD>(OBJID_CLIENT), kIidIAccessible,
                                     reinterpret_cast<void**>(acc.put()));
    if (result) *result = hr;
    if (FAILED(hr)) return {};
    return acc;
}

class MsaaNode final : public UiNode {
  public:
    // `id` CHILDID_SELF for the object itself, else one of its simple children. `hwnd` the
    // window the object is the client of, when it is one.
    MsaaNode(ComPtr<IAccessible> acc, long id, HWND hwnd)
        : acc_(std::move(acc)), id_(id), hwnd_(hwnd) {}

    UiElement describe() override {
        PhysicalPixels physical;
        UiElement out;
        VARIANT self = child_variant(id_);
        Variant role;
        long role_id = 0;
        if (SUCCEEDED(acc_->get_accRole(self, role.put())) && role.get().vt == VT_I4)
            role_id = role.get().lVal;
        Variant state;
        long states = 0;
        if (SUCCEEDED(acc_->get_accState(self, state.put())) && state.get().vt == VT_I4)
            states = state.get().lVal;
        const HWND own = id_ == CHILDID_SELF ? hwnd_ : nullptr;
        out.role =
            msaa_role(role_id, class_of(own),
                      own ? static_cast<unsigned long>(::GetWindowLongW(own, GWL_STYLE)) : 0);
        Bstr name;
        if (SUCCEEDED(acc_->get_accName(self, name.put()))) out.name = name.utf8();
        out.enabled = !(states & STATE_SYSTEM_UNAVAILABLE);
        out.offscreen = (states & (STATE_SYSTEM_INVISIBLE | STATE_SYSTEM_OFFSCREEN)) != 0;
        out.states = {.focused = (states & STATE_SYSTEM_FOCUSED) != 0,
                      .checked = (states & STATE_SYSTEM_CHECKED) != 0,
                      .pressed = (states & STATE_SYSTEM_PRESSED) != 0,
                      .selected = (states & STATE_SYSTEM_SELECTED) != 0,
                      .expanded = (states & STATE_SYSTEM_EXPANDED) != 0};
        // A control window has the focus when its thread says so, whatever its object reports.
        if (own) {
            GUITHREADINFO gui{};
            gui.cbSize = sizeof gui;
            if (::GetGUIThreadInfo(::GetWindowThreadProcessId(own, nullptr), &gui) &&
                gui.hwndFocus == own)
                out.states.focused = true;
        }
        // A standard check box or radio button says whether it is checked when asked; not
        // every oleacc puts that into the object's states.
        if (own && (out.role == UiRole::CheckBox || out.role == UiRole::RadioButton) &&
            class_of(own) == L"button") {
            DWORD_PTR check = 0;
            if (::SendMessageTimeoutW(own, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 200, &check) &&
                check == BST_CHECKED)
                out.states.checked = true;
        }
        if (out.role == UiRole::Edit) {
            out.secret = (states & STATE_SYSTEM_PROTECTED) != 0 ||
                         (own && (::GetWindowLongW(own, GWL_STYLE) & ES_PASSWORD));
            if (!out.secret) {
                Bstr value;
                if (SUCCEEDED(acc_->get_accValue(self, value.put())))
                    out.value = util::take_chars(value.utf8(), kValueChars);
            }
        }
        // Only kinds the tools list need a place; each question is a call into the program.
        if (out.role != UiRole::Other) {
            long l = 0, t = 0, w = 0, h = 0;
            if (SUCCEEDED(acc_->accLocation(&l, &t, &w, &h, self)) && w > 0 && h > 0)
                out.rect = UiRect{static_cast<int>(l), static_cast<int>(t), static_cast<int>(l + w),
                                  static_cast<int>(t + h)};
        }
        return out;
    }

    std::vector<std::unique_ptr<UiNode>> children(int limit) override {
        std::vector<std::unique_ptr<UiNode>> out;
        if (id_ != CHILDID_SELF || limit <= 0) return out;
        long count = 0;
        if (SUCCEEDED(acc_->get_accChildCount(&count)) && count > 0) {
            if (count > limit) count = limit;
            std::vector<VARIANT> kids(static_cast<std::size_t>(count));
            for (auto& v : kids) ::VariantInit(&v);
            long got = 0;
            if (SUCCEEDED(::AccessibleChildren(acc_.get(), 0, count, kids.data(), &got))) {
                for (long i = 0; i < got; ++i) add_child(kids[static_cast<std::size_t>(i)], out);
            }
            for (auto& v : kids) ::VariantClear(&v);
        }
        // Some oleacc implementations give a window's client no children: its child windows
        // are its controls then.
        if (out.empty() && hwnd_) {
            for (HWND c = ::GetWindow(hwnd_, GW_CHILD); c && static_cast<int>(out.size()) < limit;
                 c = ::GetWindow(c, GW_HWNDNEXT)) {
                if (auto acc = client_of(c))
                    out.push_back(std::make_unique<MsaaNode>(acc, CHILDID_SELF, c));
            }
        }
        return out;
    }

  private:
    void add_child(const VARIANT& v, std::vector<std::unique_ptr<UiNode>>& out) {
        if (v.vt == VT_I4) {
            out.push_back(std::make_unique<MsaaNode>(acc_, v.lVal, nullptr));
            return;
        }
        if (v.vt != VT_DISPATCH || !v.pdispVal) return;
        ComPtr<IAccessible> acc;
        if (FAILED(
                v.pdispVal->QueryInterface(kIidIAccessible, reinterpret_cast<void**>(acc.put()))))
            return;
        // A child window comes as its frame object (whose role some implementations do not
        // even give); the control is that window's client.
        HWND hwnd = window_of(acc.get());
        if (hwnd && hwnd != hwnd_) {
            if (auto client = client_of(hwnd)) {
                out.push_back(std::make_unique<MsaaNode>(client, CHILDID_SELF, hwnd));
                return;
            }
        }
        out.push_back(std::make_unique<MsaaNode>(acc, CHILDID_SELF, nullptr));
    }

    ComPtr<IAccessible> acc_;
    long id_;
    HWND hwnd_;
};

}  // namespace

UiRole msaa_role(long role, const std::wstring& window_class, unsigned long style) {
    switch (role) {
        case ROLE_SYSTEM_PUSHBUTTON:
            return UiRole::Button;
        case ROLE_SYSTEM_CHECKBUTTON:
            return UiRole::CheckBox;
        case ROLE_SYSTEM_RADIOBUTTON:
            return UiRole::RadioButton;
        case ROLE_SYSTEM_COMBOBOX:
            return UiRole::ComboBox;
        case ROLE_SYSTEM_TEXT:
            return UiRole::Edit;
        case ROLE_SYSTEM_STATICTEXT:
            return UiRole::Text;
        case ROLE_SYSTEM_LINK:
            return UiRole::Hyperlink;
        case ROLE_SYSTEM_LISTITEM:
            return UiRole::ListItem;
        case ROLE_SYSTEM_MENUITEM:
            return UiRole::MenuItem;
        case ROLE_SYSTEM_PAGETAB:
            return UiRole::TabItem;
        case ROLE_SYSTEM_SPLITBUTTON:
            return UiRole::SplitButton;
        case ROLE_SYSTEM_SPINBUTTON:
            return UiRole::SpinButton;
        case ROLE_SYSTEM_SLIDER:
            return UiRole::Slider;
        case ROLE_SYSTEM_OUTLINEITEM:
            return UiRole::TreeItem;
        case ROLE_SYSTEM_CELL:
            return UiRole::TableCell;
        case ROLE_SYSTEM_DOCUMENT:
            return UiRole::Document;
        case ROLE_SYSTEM_CLIENT:
            break;
        default:
            return UiRole::Other;
    }
    // A standard control's kind from its window class and style.
    if (window_class == L"edit") return UiRole::Edit;
    if (window_class == L"static") return UiRole::Text;
    if (window_class == L"combobox") return UiRole::ComboBox;
    if (window_class == L"button") {
        switch (style & BS_TYPEMASK) {
            case BS_CHECKBOX:
            case BS_AUTOCHECKBOX:
            case BS_3STATE:
            case BS_AUTO3STATE:
                return UiRole::CheckBox;
            case BS_RADIOBUTTON:
            case BS_AUTORADIOBUTTON:
                return UiRole::RadioButton;
            case BS_GROUPBOX:
                return UiRole::Other;
            default:
                return UiRole::Button;
        }
    }
    return UiRole::Other;
}

util::Result<UiWindow> msaa_window(HWND window, int max_depth) {
    HRESULT hr = S_OK;
    auto acc = client_of(window, &hr);
    if (!acc) return util::Error(hresult_text("the window in front has no accessible object", hr));
    UiWindow out;
    const int n = ::GetWindowTextLengthW(window);
    std::wstring title(static_cast<std::size_t>(n) + 1, L'\0');
    title.resize(static_cast<std::size_t>(::GetWindowTextW(window, title.data(), n + 1)));
    out.title = os::win::utf8_of(title);
    MsaaNode root(std::move(acc), CHILDID_SELF, window);
    out.elements = walk_tree(root, max_depth).elements;
    return out;
}

util::Result<std::optional<UiElement>> msaa_focused_element(HWND focus) {
    if (!focus) return std::optional<UiElement>{};
    HRESULT hr = S_OK;
    auto acc = client_of(focus, &hr);
    if (!acc) return util::Error(hresult_text("the focused control has no accessible object", hr));
    MsaaNode node(std::move(acc), CHILDID_SELF, focus);
    UiElement e = node.describe();
    e.states.focused = true;
    return std::optional<UiElement>{std::move(e)};
}

}  // namespace ruvo::platform::win
