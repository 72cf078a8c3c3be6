#pragma once
// The keyboard layout of the desktop, to tell beforehand which characters a desktop that types
// by keysym (the remote-desktop portal) can type at all: it drops the others without a word.

#include <cstdint>
#include <set>
#include <string>

#include "util/result.hpp"

namespace ruvo::platform {

class SeatKeymap {
  public:
    // The layout named by XKB names ("us", "fr" with variant "oss", ...).
    static util::Result<SeatKeymap> of_layout(const std::string& layout,
                                              const std::string& variant);
    // The desktop's first input source where it keeps one (GNOME's settings), else the
    // system's default layout.
    static util::Result<SeatKeymap> of_desktop();
    // Whether some key of the layout gives `keysym` (at any shift level).
    bool types(std::uint32_t keysym) const { return keysyms_.count(keysym) > 0; }
    const std::string& name() const { return name_; }

  private:
    std::set<std::uint32_t> keysyms_;
    std::string name_;
};

}  // namespace ruvo::platform
