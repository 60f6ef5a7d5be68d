#pragma once
// The version of the launcher that is running.

#include <filesystem>
#include <string>

namespace kestrin::shell {

// The version in the package descriptor of the installation `program` runs
// from (it changes when the launcher updates itself); for a program run from
// anywhere else, the version it was built as.
std::string launcher_version_for(const std::filesystem::path& program);

// launcher_version_for this program.
std::string running_launcher_version();

}  // namespace kestrin::shell
