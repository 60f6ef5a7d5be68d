#pragma once
// Small inputs for the tools' tests.

#include <filesystem>
#include <map>
#include <string>

namespace kestrin::testing {

// Writes a gzip-compressed tar archive at `archive` holding `files` (relative
// path to content), made with the system's tar. Throws when tar fails.
void make_tar_gz(const std::filesystem::path& archive,
                 const std::map<std::string, std::string>& files);

}  // namespace kestrin::testing
