#pragma once
// The program's command line and console as UTF-8 text.

#include <string>
#include <vector>

namespace ruvo::os {

// The program's arguments as UTF-8, its own name first. `argc` and `argv` are main's; where
// the system hands main its arguments in another code page (Windows: the ANSI one, which loses
// what it cannot hold), they are read again from the system's own text of the command line.
std::vector<std::string> program_arguments(int argc, char** argv);

// A desktop program (one the system starts without a console, Windows') writes to the console
// of whoever started it from one, unless its output goes elsewhere already (a pipe, a file).
// Nothing where programs always inherit their terminal.
void reach_console();

// Lets the console that standard output and standard error are shown in (when they are) show
// UTF-8 text as its characters. Nothing where consoles do so already.
void use_utf8_console();

}  // namespace ruvo::os
