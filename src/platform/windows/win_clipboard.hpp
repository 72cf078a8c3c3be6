#pragma once
// The Windows clipboard's text (CF_UNICODETEXT), UTF-8 on our side.

#include <string>

#include "platform/clipboard.hpp"

namespace ruvo::platform {

class Win32Clipboard final : public Clipboard {
  public:
    std::string name() const override { return "Windows clipboard"; }
    util::Result<std::string> get_text() override;
    util::Result<void> set_text(const std::string& text) override;
};

}  // namespace ruvo::platform
