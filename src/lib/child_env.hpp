#pragma once
// What the programs RUVO starts (the shell, launched programs, the document generator, the
// page's own helpers) inherit: the process environment, minus RUVO's credentials. The model
// key is read into the settings once at start; after that no variable of this process carries
// it, so no child can print or send it.

#include <string>
#include <vector>

namespace ruvo::lib {

// Names of the variables that hold or direct the model key.
const std::vector<std::string>& withheld_variables();

// Removes those variables, and any other whose value holds `key` (a copy under another name),
// from this process's environment. Call once at start-up, before any thread or child starts.
void withhold_secrets_from_children(const std::string& key);

}  // namespace ruvo::lib
