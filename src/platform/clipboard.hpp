#pragma once
// The desktop clipboard's text.

#include <string>

#include "util/result.hpp"

namespace ruvo::platform {

class Clipboard {
  public:
    virtual ~Clipboard() = default;
    // Whose clipboard this is, for the start-up log.
    virtual std::string name() const { return "unnamed"; }
    // The clipboard's text, exactly as stored (UTF-8); empty when it holds no text.
    virtual util::Result<std::string> get_text() = 0;
    // Puts `text` on the clipboard, where other programs can paste it after this returns.
    virtual util::Result<void> set_text(const std::string& text) = 0;
};

}  // namespace ruvo::platform
