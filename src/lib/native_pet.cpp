/*
 * Connects a shell that draws the cat with the chat and the event stream. The constructor
 * registers a click callback and an event subscription, and the destructor removes both. The
 * callbacks keep a pointer to the AppState, which must therefore outlive this object.
 */
#include "lib/native_pet.hpp"

#include "lib/window_control.hpp"
#include "util/app_events.hpp"

namespace ruvo::lib {

NativePetLinks::NativePetLinks(AppState& state) : state_(state) {
    auto shell = state.platform.shell;
    AppState* s = &state;
    shell->on_pet_activate([s, shell] {
        const bool open = !s->chat_open->load();
        set_chat_open(*s, open);
        // The user reached for the cat: the keyboard goes to the panel they opened.
        if (open) (void)shell->focus();
    });
    subscription_ = state.events->subscribe([s, shell](const util::Event& e) {
        if (e.name == util::event_name::kAction) {
            // A missing or non-string "text" gives an empty caption.
            const auto& text = e.payload.contains("text") && e.payload["text"].is_string()
                                   ? e.payload["text"].get<std::string>()
                                   : std::string();
            shell->set_pet_caption(text);
        } else if (e.name == util::event_name::kApproval) {
            const bool expired = e.payload.value("expired", false);
            // An expired approval does not open the chat, and an open chat is left as it is.
            if (!expired && !s->chat_open->load()) set_chat_open(*s, true);
        }
    });
}

NativePetLinks::~NativePetLinks() {
    state_.events->unsubscribe(subscription_);
    state_.platform.shell->on_pet_activate(nullptr);
}

std::unique_ptr<NativePetLinks> link_native_pet(AppState& state) {
    // The shell is tested for null before draws_pet is called on it.
    if (!state.platform.shell || !state.platform.shell->draws_pet() || !state.events)
        return nullptr;
    return std::make_unique<NativePetLinks>(state);
}

}  // namespace ruvo::lib
