#pragma once

namespace ruvo::lib {

// The program: reads the settings, starts everything, and returns the exit code when the
// program ends (window closed, SIGINT or SIGTERM).
int run(int argc, char** argv);

}  // namespace ruvo::lib
