// Answers a desktop's consent dialog the way a user would, through the accessibility tree:
// ticks the named check boxes, picks the first entry of a list when asked, and presses the
// named button. Used by the Wayland tests, whose compositors show real portal dialogs.
//
//   ruvo-consent-dialog [--tick LABEL]... [--pick-first] [--timeout SECONDS] [--dump] BUTTON
//
// Exits 0 once the button was pressed, 2 when no such dialog came within the time.

#include <atspi/atspi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Wanted {
    std::vector<std::string> ticks;
    bool pick_first = false;
    bool dump = false;
    std::string button;
};

std::string name_of(AtspiAccessible* a) {
    gchar* n = atspi_accessible_get_name(a, nullptr);
    std::string out = n != nullptr ? n : "";
    g_free(n);
    return out;
}

bool has_state(AtspiAccessible* a, AtspiStateType state) {
    AtspiStateSet* set = atspi_accessible_get_state_set(a);
    const bool on = set != nullptr && atspi_state_set_contains(set, state);
    if (set != nullptr) g_object_unref(set);
    return on;
}

bool contains(const std::string& name, const std::string& label) {
    // Labels carry mnemonics ("_Share") in some toolkits.
    std::string plain;
    for (char c : name)
        if (c != '_') plain += c;
    return plain.find(label) != std::string::npos;
}

void walk(AtspiAccessible* a, int depth, const std::function<void(AtspiAccessible*, int)>& fn) {
    if (a == nullptr || depth > 40) return;
    fn(a, depth);
    const int n = atspi_accessible_get_child_count(a, nullptr);
    for (int i = 0; i < n; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(a, i, nullptr);
        walk(child, depth + 1, fn);
        if (child != nullptr) g_object_unref(child);
    }
}

bool press(AtspiAccessible* a) {
    AtspiAction* action = atspi_accessible_get_action_iface(a);
    if (action == nullptr) return false;
    GError* error = nullptr;
    const bool done = atspi_action_do_action(action, 0, &error);
    if (error != nullptr) {
        std::fprintf(stderr, "action on '%s' failed: %s\n", name_of(a).c_str(), error->message);
        g_error_free(error);
    }
    g_object_unref(action);
    return done;
}

// Makes the first entry of a list its selection, through the list's Selection interface
// where it has one, else by activating the entry.
void pick_first(AtspiAccessible* list, AtspiAccessible* row) {
    AtspiSelection* selection = atspi_accessible_get_selection_iface(list);
    if (selection != nullptr) {
        atspi_selection_select_child(selection, 0, nullptr);
        g_object_unref(selection);
    } else if (row != nullptr)
        press(row);
}

bool answer(AtspiAccessible* app, const Wanted& wanted) {
    AtspiAccessible* button = nullptr;
    std::vector<AtspiAccessible*> ticks;  // every box to have ticked, ticked already or not
    std::vector<std::string> found;       // the labels of those boxes
    std::vector<AtspiAccessible*> lists;
    walk(app, 0, [&](AtspiAccessible* a, int depth) {
        const AtspiRole role = atspi_accessible_get_role(a, nullptr);
        const std::string name = name_of(a);
        if (wanted.dump) {
            gchar* role_name = atspi_accessible_get_role_name(a, nullptr);
            std::fprintf(stderr, "%*s%s '%s'\n", depth * 2, "", role_name, name.c_str());
            g_free(role_name);
        }
        if (role == ATSPI_ROLE_PUSH_BUTTON && button == nullptr && contains(name, wanted.button))
            button = static_cast<AtspiAccessible*>(g_object_ref(a));
        if (role == ATSPI_ROLE_CHECK_BOX || role == ATSPI_ROLE_TOGGLE_BUTTON) {
            for (const auto& label : wanted.ticks)
                if (contains(name, label)) {
                    ticks.push_back(static_cast<AtspiAccessible*>(g_object_ref(a)));
                    found.push_back(label);
                }
        }
        if (role == ATSPI_ROLE_LIST)
            lists.push_back(static_cast<AtspiAccessible*>(g_object_ref(a)));
    });
    // A dialog still being built may show its button before its boxes: it is answered only
    // once every box to tick is there, and the button pressed only once they show ticked (the
    // toolkit applies a press later, and a button pressed first would answer without them).
    bool complete = button != nullptr;
    for (const auto& label : wanted.ticks)
        if (std::find(found.begin(), found.end(), label) == found.end()) complete = false;
    bool ticked = complete;
    if (complete) {
        for (AtspiAccessible* t : ticks)
            if (!has_state(t, ATSPI_STATE_CHECKED)) press(t);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        auto all_ticked = [&] {
            return std::all_of(ticks.begin(), ticks.end(), [](AtspiAccessible* t) {
                return has_state(t, ATSPI_STATE_CHECKED);
            });
        };
        while (!(ticked = all_ticked()) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!ticked && wanted.dump) std::fprintf(stderr, "a box did not take its tick\n");
    }
    bool pressed = false;
    if (ticked) {
        // The lists to choose in are those of things to share, not of options to tick.
        if (wanted.pick_first) {
            for (AtspiAccessible* list : lists) {
                bool options = false;
                AtspiAccessible* row = nullptr;
                walk(list, 0, [&](AtspiAccessible* a, int) {
                    const AtspiRole role = atspi_accessible_get_role(a, nullptr);
                    if (role == ATSPI_ROLE_CHECK_BOX || role == ATSPI_ROLE_TOGGLE_BUTTON)
                        options = true;
                    if (role == ATSPI_ROLE_LIST_ITEM && row == nullptr)
                        row = static_cast<AtspiAccessible*>(g_object_ref(a));
                });
                if (!options) pick_first(list, row);
                if (row != nullptr) g_object_unref(row);
            }
        }
        // The button may only become sensitive once a choice is made.
        for (int i = 0; i < 20 && !has_state(button, ATSPI_STATE_SENSITIVE); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pressed = press(button);
        if (wanted.dump) std::fprintf(stderr, "pressed: %d\n", pressed ? 1 : 0);
    }
    for (AtspiAccessible* t : ticks) g_object_unref(t);
    for (AtspiAccessible* list : lists) g_object_unref(list);
    if (button != nullptr) g_object_unref(button);
    return pressed;
}

}  // namespace

int main(int argc, char** argv) {
    Wanted wanted;
    double timeout = 20;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--tick" && i + 1 < argc)
            wanted.ticks.emplace_back(argv[++i]);
        else if (arg == "--pick-first")
            wanted.pick_first = true;
        else if (arg == "--dump")
            wanted.dump = true;
        else if (arg == "--timeout" && i + 1 < argc)
            timeout = std::stod(argv[++i]);
        else
            wanted.button = arg;
    }
    if (wanted.button.empty()) {
        std::fprintf(stderr, "usage: %s [--tick LABEL]... [--pick-first] BUTTON\n", argv[0]);
        return 64;
    }
    if (atspi_init() < 0) {
        std::fprintf(stderr, "no accessibility bus\n");
        return 3;
    }
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(static_cast<long>(timeout * 1000));
    while (std::chrono::steady_clock::now() < until) {
        AtspiAccessible* desktop = atspi_get_desktop(0);
        const int apps = atspi_accessible_get_child_count(desktop, nullptr);
        for (int i = 0; i < apps; ++i) {
            AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            if (app == nullptr) continue;
            const bool done = answer(app, wanted);
            g_object_unref(app);
            if (done) {
                g_object_unref(desktop);
                atspi_exit();
                return 0;
            }
        }
        g_object_unref(desktop);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    std::fprintf(stderr, "no dialog with a '%s' button came\n", wanted.button.c_str());
    atspi_exit();
    return 2;
}
