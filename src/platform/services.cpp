/*
 * Labels seven of the service pointers and asks each for its own name, in a fixed order.
 */
#include "platform/services.hpp"

namespace ruvo::platform {
namespace {

template <class Facility>
std::string name_of(const std::shared_ptr<Facility>& facility) {
    // A null pointer is a valid state here: the facility is listed as "none" instead of being
    // dropped.
    return facility ? facility->name() : "none";
}

}  // namespace

std::vector<std::pair<std::string, std::string>> facility_names(const Services& services) {
    return {{"window", name_of(services.shell)},
            {"screen", name_of(services.screen)},
            {"input", name_of(services.input)},
            {"accessibility", name_of(services.accessibility)},
            {"hotkeys", name_of(services.hotkeys)},
            {"notifications", name_of(services.notifier)},
            {"clipboard", name_of(services.clipboard)}};
}

}  // namespace ruvo::platform
