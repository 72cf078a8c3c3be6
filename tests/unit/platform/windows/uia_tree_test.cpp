// Reading a window through UI Automation, against fakes of its interfaces: Wine has no
// CUIAutomation, so the walk, the states and the reference counting are shown here.

#include "platform/windows/uia_tree.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/windows/ui_walk.hpp"

namespace ruvo::platform::win {
namespace {

using uia::IUIAutomation;
using uia::IUIAutomationElement;
using uia::IUIAutomationTreeWalker;

// Counts the references every fake holds, so that a test can tell nothing leaked.
int g_live = 0;

// COM reference counting for the fakes. An object starts with one reference, owned by whoever
// created it, and deletes itself when the last is released. g_live goes up and down once per
// object, so a reference that is never given back shows as an object still alive.
template <class Interface>
class Counted : public Interface {
  public:
    Counted() { ++g_live; }
    virtual ~Counted() { --g_live; }
    // No fake offers a second interface, so code that asks for one gets a null pointer and an
    // error.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is copied first because refs_ no longer exists after the delete.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

  private:
    ULONG refs_ = 1;
};

// Each call allocates a new string that its receiver must free. The length is passed along, so an
// empty name gives an empty BSTR and not a null one.
BSTR bstr(const std::wstring& s) {
    return ::SysAllocStringLen(s.data(), s.size());
}

// One element of the fake tree: what UI Automation would say of it.
struct Spec {
    // The defaults describe an enabled, visible button 100 wide and 30 high, so a test names only
    // what differs.
    uia::ControlTypeId type = uia::kButton;
    std::wstring name;
    bool enabled = true;
    bool offscreen = false;
    bool focused = false;
    bool password = false;
    RECT rect{10, 20, 110, 50};
    // Copying a Spec copies these VARIANTs bit for bit and nothing here clears them, so the copies
    // made while a tree is built can share one string.
    std::map<uia::PropertyId, VARIANT> properties;
    // The fake elements point into these vectors, so a tree must not be changed while an element
    // of it is alive.
    std::vector<Spec> children;
};

VARIANT i4(long v) {
    VARIANT out;
    ::VariantInit(&out);
    out.vt = VT_I4;
    out.lVal = v;
    return out;
}
VARIANT text(const std::wstring& s) {
    VARIANT out;
    ::VariantInit(&out);
    out.vt = VT_BSTR;
    out.bstrVal = bstr(s);
    return out;
}

// One log shared by all elements of a tree, as pairs of element name and property id in the order
// they were asked for.
struct Asked {
    std::vector<std::pair<std::wstring, uia::PropertyId>> properties;
};

// A counted view of one Spec, which it does not own. The walker makes a new one at each step, so
// several may stand for the same Spec at once. The parent and index are kept because siblings are
// found through the parent's list of children.
class FakeElement final : public Counted<IUIAutomationElement> {
  public:
    FakeElement(const Spec* spec, FakeElement* parent, int index, Asked* asked)
        : spec_(spec), parent_(parent), index_(index), asked_(asked) {
        // A child keeps its parent alive, so the walk may release a parent before its children.
        // Releasing the last child can then free a whole chain of ancestors.
        if (parent_) parent_->AddRef();
    }
    ~FakeElement() override {
        if (parent_) parent_->Release();
    }
    const Spec* spec() const { return spec_; }
    FakeElement* parent() const { return parent_; }
    int index() const { return index_; }
    Asked* asked() const { return asked_; }

    HRESULT STDMETHODCALLTYPE get_CurrentControlType(uia::ControlTypeId* out) override {
        *out = spec_->type;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CurrentName(BSTR* out) override {
        *out = bstr(spec_->name);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CurrentIsEnabled(BOOL* out) override {
        *out = spec_->enabled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CurrentIsOffscreen(BOOL* out) override {
        *out = spec_->offscreen;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CurrentHasKeyboardFocus(BOOL* out) override {
        *out = spec_->focused;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CurrentIsPassword(BOOL* out) override {
        *out = spec_->password;
        return S_OK;
    }
    // Every fake element reports this process id, which the focus test passes as the process to
    // leave out.
    HRESULT STDMETHODCALLTYPE get_CurrentProcessId(int* out) override {
        *out = 4242;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CurrentBoundingRectangle(RECT* out) override {
        *out = spec_->rect;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue(uia::PropertyId id, VARIANT* out) override {
        // The request is logged before the lookup, so asking for a property the element lacks is
        // recorded too.
        asked_->properties.emplace_back(spec_->name, id);
        ::VariantInit(out);
        auto it = spec_->properties.find(id);
        if (it == spec_->properties.end()) return S_OK;  // VT_EMPTY: not supported
        // VariantCopy duplicates a string, so the caller can clear its result without touching the
        // Spec. The cast is only for the parameter's type; the source is not changed.
        return ::VariantCopy(out, const_cast<VARIANT*>(&it->second));
    }

  private:
    const Spec* spec_;
    FakeElement* parent_;
    int index_;
    Asked* asked_;
};

class FakeWalker final : public Counted<IUIAutomationTreeWalker> {
  public:
    // The end of a list is a null element with S_OK, not an error. A new element comes with one
    // reference that the caller must release.
    HRESULT STDMETHODCALLTYPE GetFirstChildElement(IUIAutomationElement* of,
                                                   IUIAutomationElement** out) override {
        // The cast holds because the elements handed to this walker were made by these fakes.
        auto* e = static_cast<FakeElement*>(of);
        *out = e->spec()->children.empty()
                   ? nullptr
                   : new FakeElement(&e->spec()->children[0], e, 0, e->asked());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetNextSiblingElement(IUIAutomationElement* of,
                                                    IUIAutomationElement** out) override {
        auto* e = static_cast<FakeElement*>(of);
        *out = nullptr;
        // A root element has no parent, and so no siblings.
        if (!e->parent()) return S_OK;
        const auto& siblings = e->parent()->spec()->children;
        const int next = e->index() + 1;
        // The next index is at least 1, so the default of -1 never matches. With 2, the step from
        // the second child fails, at whatever depth it happens.
        if (next == fail_after_) return E_FAIL;
        if (next < static_cast<int>(siblings.size()))
            *out = new FakeElement(&siblings[next], e->parent(), next, e->asked());
        return S_OK;
    }
    int fail_after_ = -1;  // the sibling index whose lookup fails
};

// The tests steer this fake through its public fields. It hands out elements over root_ and
// focused_, both borrowed, so the Specs must outlive it.
class FakeAutomation final : public Counted<IUIAutomation> {
  public:
    FakeAutomation(const Spec* root, Asked* asked) : root_(root), asked_(asked) {}
    HRESULT STDMETHODCALLTYPE ElementFromHandle(void*, IUIAutomationElement** out) override {
        // S_OK is zero, so any other code set by a test is returned as it is.
        if (fail_) {
            *out = nullptr;
            return fail_;
        }
        *out = new FakeElement(root_, nullptr, 0, asked_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ControlViewWalker(IUIAutomationTreeWalker** out) override {
        auto* w = new FakeWalker;
        // The setting is copied when a walker is made, so a test must set it before the call that
        // walks the tree.
        w->fail_after_ = walker_fails_at_;
        *out = w;
        return S_OK;
    }
    // No focus is reported as success with a null element.
    HRESULT STDMETHODCALLTYPE GetFocusedElement(IUIAutomationElement** out) override {
        *out = focused_ ? new FakeElement(focused_, nullptr, 0, asked_) : nullptr;
        return S_OK;
    }
    const Spec* root_;
    Asked* asked_;
    const Spec* focused_ = nullptr;
    HRESULT fail_ = S_OK;
    int walker_fails_at_ = -1;
};

// A small dialog: a group with two buttons, a check box and two fields, and a label.
Spec dialog() {
    // The window's name serves as the title. The window itself is not listed among the elements.
    Spec root{.type = uia::kWindow, .name = L"Save As"};
    // An empty rectangle, as for the label at the end of the tree.
    Spec group{.type = 50026 /* Group */, .name = L"", .rect = {0, 0, 0, 0}};
    group.children = {
        Spec{.type = uia::kButton, .name = L"Save", .rect = {400, 300, 480, 330}},
        Spec{.type = uia::kButton, .name = L"Cancel", .enabled = false},
        Spec{.type = uia::kCheckBox,
             .name = L"Keep a copy",
             .properties = {{uia::kToggleStateProperty, i4(1)}}},
    };
    root.children = {
        group,
        Spec{.type = uia::kEdit,
             .name = L"File name",
             .focused = true,
             .properties = {{uia::kValueValueProperty, text(L"Größe 😀.txt")}}},
        Spec{.type = uia::kEdit,
             .name = L"Password",
             .password = true,
             .properties = {{uia::kValueValueProperty, text(L"hunter2")}}},
        Spec{.type = uia::kComboBox,
             .name = L"Type",
             .offscreen = true,
             .properties = {{uia::kExpandCollapseStateProperty, i4(1)}}},
        Spec{.type = uia::kText, .name = L"Folder: C:\\Users", .rect = {0, 0, 0, 0}},
    };
    return root;
}

class UiaTreeTest : public testing::Test {
  protected:
    // Runs after the test body, when the results held there are gone. Once the fixture gives up
    // its own reference, any object still counted was kept by the code under test.
    void TearDown() override {
        automation->Release();
        EXPECT_EQ(g_live, 0) << "references leaked";
    }
    // root and asked come before automation because it is built with pointers to them. automation
    // is a raw pointer, as its lifetime is ruled by its reference count.
    Spec root = dialog();
    Asked asked;
    FakeAutomation* automation = new FakeAutomation(&root, &asked);
};

TEST_F(UiaTreeTest, ListsTheControlViewDepthFirstWithKindsStatesAndPlaces) {
    // The fake ignores the window handle, so null will do. A depth limit of 10 is well beyond the
    // two levels of the dialog.
    auto window = uia_window(*automation, nullptr, 10);
    ASSERT_TRUE(window) << window.error().message;
    EXPECT_EQ(window->title, "Save As");
    const auto& e = window->elements;
    // Five children of the window and three in its group.
    ASSERT_EQ(e.size(), 8u);
    struct Want {
        UiRole role;
        const char* name;
        int depth;
        bool enabled;
        bool offscreen;
    };
    // Depth first: the group comes with its three children before the window's second child.
    const Want want[] = {
        {UiRole::Other, "", 1, true, false},
        {UiRole::Button, "Save", 2, true, false},
        {UiRole::Button, "Cancel", 2, false, false},
        {UiRole::CheckBox, "Keep a copy", 2, true, false},
        {UiRole::Edit, "File name", 1, true, false},
        {UiRole::Edit, "Password", 1, true, false},
        {UiRole::ComboBox, "Type", 1, true, true},
        {UiRole::Text, "Folder: C:\\Users", 1, true, false},
    };
    for (std::size_t i = 0; i < e.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(e[i].role, want[i].role);
        EXPECT_EQ(e[i].name, want[i].name);
        EXPECT_EQ(e[i].depth, want[i].depth);
        EXPECT_EQ(e[i].enabled, want[i].enabled);
        EXPECT_EQ(e[i].offscreen, want[i].offscreen);
    }
    ASSERT_TRUE(e[1].rect);
    EXPECT_EQ(e[1].rect->left, 400);
    EXPECT_EQ(e[1].rect->bottom, 330);
    EXPECT_FALSE(e[0].rect) << "a container's place is not asked for";
    EXPECT_FALSE(e[7].rect) << "an empty rectangle is no place";
    // A toggle state of 1 means on, and an expand state of 1, as on the combo box, means expanded.
    // The Save button has neither property and so shows no such state.
    EXPECT_TRUE(e[3].states.checked);
    EXPECT_FALSE(e[1].states.pressed);
    EXPECT_TRUE(e[6].states.expanded);
    EXPECT_TRUE(e[4].states.focused);
    // The emoji is a surrogate pair in UTF-16 and must come out as one four-byte UTF-8 sequence.
    EXPECT_EQ(e[4].value, "Größe 😀.txt");
    EXPECT_FALSE(e[1].value);
}

TEST_F(UiaTreeTest, APasswordFieldIsMarkedAndItsContentsAreNeverAskedFor) {
    auto window = uia_window(*automation, nullptr, 10);
    ASSERT_TRUE(window);
    const auto& pw = window->elements[5];
    EXPECT_TRUE(pw.secret);
    EXPECT_FALSE(pw.value);
    // The fake does hold a value for this field, so an empty result alone could mean that it was
    // read and dropped. The log shows that it was not requested at all.
    for (const auto& [name, id] : asked.properties)
        EXPECT_FALSE(name == L"Password" && id == uia::kValueValueProperty);
}

TEST_F(UiaTreeTest, TheDepthLimitAndBrokenSiblingsEndTheWalkWhereTheyAre) {
    auto shallow = uia_window(*automation, nullptr, 1);
    ASSERT_TRUE(shallow);
    // The group still counts, but its three children lie at depth 2 and are left out: 8 - 3 = 5.
    ASSERT_EQ(shallow->elements.size(), 5u);
    for (const auto& e : shallow->elements) EXPECT_EQ(e.depth, 1);
    // The third of the window's children cannot be reached: the two before it stay listed.
    automation->walker_fails_at_ = 2;
    auto broken = uia_window(*automation, nullptr, 1);
    ASSERT_TRUE(broken);
    // The failed step shortens the list without failing the whole call: the group and the file
    // name remain.
    ASSERT_EQ(broken->elements.size(), 2u);
    EXPECT_EQ(broken->elements[1].name, "File name");
}

TEST_F(UiaTreeTest, TheFocusedElementAndItsAbsence) {
    auto none = uia_focused_element(*automation);
    // Two layers: the call succeeded, and the optional inside it is empty.
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    // The file name field, the second child of the window.
    automation->focused_ = &root.children[1];
    auto field = uia_focused_element(*automation);
    ASSERT_TRUE(field);
    ASSERT_TRUE(*field);
    EXPECT_EQ((*field)->role, UiRole::Edit);
    EXPECT_EQ((*field)->value, "Größe 😀.txt");
    // In a window of the process to leave out (RUVO's own): no focus to report.
    auto own = uia_focused_element(*automation, 4242);
    ASSERT_TRUE(own);
    EXPECT_FALSE(*own);
}

TEST_F(UiaTreeTest, AWindowUiAutomationCannotReachIsAnErrorWithTheSystemsCode) {
    // As an HRESULT this value is negative, so the message has to print its bits as eight unsigned
    // hex digits to match.
    automation->fail_ = static_cast<HRESULT>(0x80040201L);
    auto window = uia_window(*automation, nullptr, 5);
    ASSERT_FALSE(window);
    EXPECT_THAT(window.error().message, testing::HasSubstr("0x80040201"));
}

// A wide tree: every node has `fan` children down to `levels`.
class WideNode final : public UiNode {
  public:
    // All nodes of a tree share the counter behind asked_for and do not own it.
    WideNode(int level, int levels, int fan, int* asked_for)
        : level_(level), levels_(levels), fan_(fan), asked_for_(asked_for) {}
    UiElement describe() override {
        UiElement e;
        e.name = std::to_string(level_);
        return e;
    }
    // Counts each child as it is made, so the test can see how much the walk requested and not
    // just what it listed. A node at the last level has no children.
    std::vector<std::unique_ptr<UiNode>> children(int limit) override {
        std::vector<std::unique_ptr<UiNode>> out;
        for (int i = 0; level_ < levels_ && i < fan_ && i < limit; ++i) {
            ++*asked_for_;
            out.push_back(std::make_unique<WideNode>(level_ + 1, levels_, fan_, asked_for_));
        }
        return out;
    }

  private:
    int level_, levels_, fan_;
    int* asked_for_;
};

TEST(UiWalk, AHugeTreeIsCutAtTheBoundWithoutAskingForMore) {
    int made = 0;
    WideNode root(0, 3, 100, &made);  // a million elements below the window
    // The depth limit of 10 is beyond the tree's three levels, so only the bound of 250 can cut
    // the walk.
    const UiWalk walk = walk_tree(root, 10, 250);
    ASSERT_EQ(walk.elements.size(), 250u);
    // Depth first: the first child, its first child, then that one's hundred children.
    EXPECT_EQ(walk.elements[0].depth, 1);
    EXPECT_EQ(walk.elements[1].depth, 2);
    EXPECT_EQ(walk.elements[2].depth, 3);
    // The 250 are reached inside the third node of level 2: 102 elements with the first, 203 with
    // the second, then that node and 46 of its children. Opening nodes only when reached makes at
    // most 100 + 100 + 3 * 100 = 500, within the 550 allowed.
    EXPECT_LE(made, 250 + 100 * 3) << "the walk asked for far more children than it listed";
}

// A control type without a kind of its own becomes Other, and so does a value that is no control
// type, such as 0.
TEST(UiaRole, ControlTypesMapToTheToolsKinds) {
    const std::pair<uia::ControlTypeId, UiRole> cases[] = {
        {uia::kButton, UiRole::Button},      {uia::kCheckBox, UiRole::CheckBox},
        {uia::kEdit, UiRole::Edit},          {uia::kHyperlink, UiRole::Hyperlink},
        {uia::kSpinner, UiRole::SpinButton}, {uia::kDataItem, UiRole::TableCell},
        {uia::kDocument, UiRole::Document},  {uia::kWindow, UiRole::Other},
        {50033 /* Pane */, UiRole::Other},   {0, UiRole::Other},
    };
    for (auto [type, role] : cases) EXPECT_EQ(uia_role(type), role) << type;
}

}  // namespace
}  // namespace ruvo::platform::win
