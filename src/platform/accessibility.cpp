#include "platform/accessibility.hpp"

namespace ruvo::platform {

util::Result<void> Accessibility::press(const std::string&) {
    return util::Error("this accessibility tree cannot press controls");
}

util::Result<void> Accessibility::insert_text(const std::string&, std::string_view) {
    return util::Error("this accessibility tree cannot put text into controls");
}

}  // namespace ruvo::platform
