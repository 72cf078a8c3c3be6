#pragma once
// Opens what the agent asks for: a web address, a file or folder with the desktop's handler,
// or a program by name. What is started belongs to the user's session, not to RUVO: it outlives
// the call, the turn and RUVO itself.

#include <string>

#include "util/result.hpp"

namespace ruvo::platform {

class AppLauncher {
  public:
    virtual ~AppLauncher() = default;
    // `target`: a URL, a path (`~/` allowed) or a program name; `args`: the program's arguments
    // as one command-line text (quotes group words), ignored for URLs, files and folders.
    // Succeeds once the program or handler has been started; fails with a reason the model can
    // act on (nothing by that name, not executable, could not be started).
    virtual util::Result<void> launch(const std::string& target, const std::string& args) = 0;
};

}  // namespace ruvo::platform
