#pragma once
// The part of the UI Automation client API (UIAutomationClient, CUIAutomation) that reading a
// window needs, declared from Microsoft's reference documentation of the interfaces. A COM
// interface is its vtable: every method up to the last one used is declared in the documented
// order, so the slots line up with the system's objects. Methods this program never calls
// keep a body answering E_NOTIMPL, which only test fakes ever run; the system's objects bring
// their own.

#include <windows.h>
// oaidl.h (VARIANT, BSTR, SAFEARRAY) after windows.h.
#include <oaidl.h>
#include <unknwn.h>

namespace ruvo::platform::uia {

using PropertyId = int;
using ControlTypeId = int;

// CLSID_CUIAutomation and the interfaces' IIDs.
inline constexpr GUID kClsidCUIAutomation = {
    0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
inline constexpr GUID kIidIUIAutomation = {
    0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};

// Control type identifiers (UIA_*ControlTypeId).
enum ControlType : ControlTypeId {
    kButton = 50000,
    kCheckBox = 50002,
    kComboBox = 50003,
    kEdit = 50004,
    kHyperlink = 50005,
    kListItem = 50007,
    kMenuItem = 50011,
    kRadioButton = 50013,
    kSlider = 50015,
    kSpinner = 50016,
    kTabItem = 50019,
    kText = 50020,
    kTreeItem = 50024,
    kDataItem = 50029,
    kDocument = 50030,
    kSplitButton = 50031,
    kWindow = 50032,
};

// Property identifiers (UIA_*PropertyId) read through GetCurrentPropertyValue.
enum Property : PropertyId {
    kExpandCollapseStateProperty = 30070,      // VT_I4: 0 collapsed, 1 expanded, 2 partly, 3 leaf
    kSelectionItemIsSelectedProperty = 30079,  // VT_BOOL
    kValueValueProperty = 30045,               // VT_BSTR
    kToggleStateProperty = 30086,              // VT_I4: 0 off, 1 on, 2 indeterminate
};

struct IUIAutomationElement;
struct IUIAutomationCondition;
struct IUIAutomationTreeWalker;

#define RUVO_UIA_UNUSED(decl)                \
    virtual HRESULT STDMETHODCALLTYPE decl { \
        return E_NOTIMPL;                    \
    }

// IUIAutomationElement, through get_CurrentBoundingRectangle.
struct IUIAutomationElement : public IUnknown {
    RUVO_UIA_UNUSED(SetFocus())
    RUVO_UIA_UNUSED(GetRuntimeId(SAFEARRAY**))
    RUVO_UIA_UNUSED(FindFirst(int, IUIAutomationCondition*, IUIAutomationElement**))
    RUVO_UIA_UNUSED(FindAll(int, IUIAutomationCondition*, void**))
    RUVO_UIA_UNUSED(FindFirstBuildCache(int, IUIAutomationCondition*, void*,
                                        IUIAutomationElement**))
    RUVO_UIA_UNUSED(FindAllBuildCache(int, IUIAutomationCondition*, void*, void**))
    RUVO_UIA_UNUSED(BuildUpdatedCache(void*, IUIAutomationElement**))
    RUVO_UIA_UNUSED(GetCurrentPropertyValue(PropertyId, VARIANT*))
    RUVO_UIA_UNUSED(GetCurrentPropertyValueEx(PropertyId, BOOL, VARIANT*))
    RUVO_UIA_UNUSED(GetCachedPropertyValue(PropertyId, VARIANT*))
    RUVO_UIA_UNUSED(GetCachedPropertyValueEx(PropertyId, BOOL, VARIANT*))
    RUVO_UIA_UNUSED(GetCurrentPatternAs(int, REFIID, void**))
    RUVO_UIA_UNUSED(GetCachedPatternAs(int, REFIID, void**))
    RUVO_UIA_UNUSED(GetCurrentPattern(int, IUnknown**))
    RUVO_UIA_UNUSED(GetCachedPattern(int, IUnknown**))
    RUVO_UIA_UNUSED(GetCachedParent(IUIAutomationElement**))
    RUVO_UIA_UNUSED(GetCachedChildren(void**))
    RUVO_UIA_UNUSED(get_CurrentProcessId(int*))
    RUVO_UIA_UNUSED(get_CurrentControlType(ControlTypeId*))
    RUVO_UIA_UNUSED(get_CurrentLocalizedControlType(BSTR*))
    RUVO_UIA_UNUSED(get_CurrentName(BSTR*))
    RUVO_UIA_UNUSED(get_CurrentAcceleratorKey(BSTR*))
    RUVO_UIA_UNUSED(get_CurrentAccessKey(BSTR*))
    RUVO_UIA_UNUSED(get_CurrentHasKeyboardFocus(BOOL*))
    RUVO_UIA_UNUSED(get_CurrentIsKeyboardFocusable(BOOL*))
    RUVO_UIA_UNUSED(get_CurrentIsEnabled(BOOL*))
    RUVO_UIA_UNUSED(get_CurrentAutomationId(BSTR*))
    RUVO_UIA_UNUSED(get_CurrentClassName(BSTR*))
    RUVO_UIA_UNUSED(get_CurrentHelpText(BSTR*))
    RUVO_UIA_UNUSED(get_CurrentCulture(int*))
    RUVO_UIA_UNUSED(get_CurrentIsControlElement(BOOL*))
    RUVO_UIA_UNUSED(get_CurrentIsContentElement(BOOL*))
    RUVO_UIA_UNUSED(get_CurrentIsPassword(BOOL*))
    RUVO_UIA_UNUSED(get_CurrentNativeWindowHandle(void**))
    RUVO_UIA_UNUSED(get_CurrentItemType(BSTR*))
    RUVO_UIA_UNUSED(get_CurrentIsOffscreen(BOOL*))
    RUVO_UIA_UNUSED(get_CurrentOrientation(int*))
    RUVO_UIA_UNUSED(get_CurrentFrameworkId(BSTR*))
    RUVO_UIA_UNUSED(get_CurrentIsRequiredForForm(BOOL*))
    RUVO_UIA_UNUSED(get_CurrentItemStatus(BSTR*))
    RUVO_UIA_UNUSED(get_CurrentBoundingRectangle(RECT*))
};

// IUIAutomationTreeWalker, through GetPreviousSiblingElement.
struct IUIAutomationTreeWalker : public IUnknown {
    RUVO_UIA_UNUSED(GetParentElement(IUIAutomationElement*, IUIAutomationElement**))
    RUVO_UIA_UNUSED(GetFirstChildElement(IUIAutomationElement*, IUIAutomationElement**))
    RUVO_UIA_UNUSED(GetLastChildElement(IUIAutomationElement*, IUIAutomationElement**))
    RUVO_UIA_UNUSED(GetNextSiblingElement(IUIAutomationElement*, IUIAutomationElement**))
    RUVO_UIA_UNUSED(GetPreviousSiblingElement(IUIAutomationElement*, IUIAutomationElement**))
};

// IUIAutomation, through get_ControlViewWalker.
struct IUIAutomation : public IUnknown {
    RUVO_UIA_UNUSED(CompareElements(IUIAutomationElement*, IUIAutomationElement*, BOOL*))
    RUVO_UIA_UNUSED(CompareRuntimeIds(SAFEARRAY*, SAFEARRAY*, BOOL*))
    RUVO_UIA_UNUSED(GetRootElement(IUIAutomationElement**))
    RUVO_UIA_UNUSED(ElementFromHandle(void*, IUIAutomationElement**))
    RUVO_UIA_UNUSED(ElementFromPoint(POINT, IUIAutomationElement**))
    RUVO_UIA_UNUSED(GetFocusedElement(IUIAutomationElement**))
    RUVO_UIA_UNUSED(GetRootElementBuildCache(void*, IUIAutomationElement**))
    RUVO_UIA_UNUSED(ElementFromHandleBuildCache(void*, void*, IUIAutomationElement**))
    RUVO_UIA_UNUSED(ElementFromPointBuildCache(POINT, void*, IUIAutomationElement**))
    RUVO_UIA_UNUSED(GetFocusedElementBuildCache(void*, IUIAutomationElement**))
    RUVO_UIA_UNUSED(CreateTreeWalker(IUIAutomationCondition*, IUIAutomationTreeWalker**))
    RUVO_UIA_UNUSED(get_ControlViewWalker(IUIAutomationTreeWalker**))
};

#undef RUVO_UIA_UNUSED

}  // namespace ruvo::platform::uia
