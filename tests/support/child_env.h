// Argument and environment vectors for programs the tests start as children.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace childenv {

// The host environment without the settings of the DOS machine and of the
// programs (drives, VARIC, traces, stand-in switches), so that a child sees
// only what the test gives it, followed by the test's own variables.
std::vector<std::string> environment(const std::map<std::string, std::string>& vars);

// Pointers to the texts, ending in a null pointer, as exec and spawn take them.
std::vector<char*> pointers(std::vector<std::string>& texts);

} // namespace childenv
