#pragma once
// The version of the launcher that is running.

#include <string>

namespace kestrin::shell {

// The version in the package descriptor of the installation this program
// runs from (it changes when the launcher updates itself); for a program run
// from anywhere else, the version it was built as.
std::string running_launcher_version();

}  // namespace kestrin::shell
