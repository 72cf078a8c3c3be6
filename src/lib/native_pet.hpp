#pragma once
// The links between a window that draws the cat itself and the rest of the program: the
// action caption follows "ruvo://action", a click on the cat toggles the chat, and an approval
// request opens the chat (creating the page when needed) so that its card is in front of
// the user. Nothing is linked for a shell that does not draw the cat.

#include <memory>

#include "lib/app_state.hpp"

namespace ruvo::lib {

class NativePetLinks {
  public:
    explicit NativePetLinks(AppState& state);
    ~NativePetLinks();
    NativePetLinks(const NativePetLinks&) = delete;
    NativePetLinks& operator=(const NativePetLinks&) = delete;

  private:
    AppState& state_;
    int subscription_ = 0;
};

// Null when the window shell does not draw the cat.
std::unique_ptr<NativePetLinks> link_native_pet(AppState& state);

}  // namespace ruvo::lib
