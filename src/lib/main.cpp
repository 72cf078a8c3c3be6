#include <string>
#include <vector>

#include "lib/run.hpp"
#include "platform/os/program_args.hpp"

int main(int argc, char** argv) {
    ruvo::os::reach_console();
    ruvo::os::use_utf8_console();
    // The arguments as UTF-8 wherever the system hands them over otherwise.
    std::vector<std::string> args = ruvo::os::program_arguments(argc, argv);
    std::vector<char*> pointers;
    pointers.reserve(args.size() + 1);
    for (std::string& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    return ruvo::lib::run(static_cast<int>(args.size()), pointers.data());
}
