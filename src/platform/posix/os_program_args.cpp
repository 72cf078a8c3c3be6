#include "platform/os/program_args.hpp"

namespace ruvo::os {

// The arguments are bytes as given; the terminal shows them in the user's locale.
std::vector<std::string> program_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void reach_console() {}

void use_utf8_console() {}

}  // namespace ruvo::os
