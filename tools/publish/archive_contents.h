#pragma once
// Looking inside a client archive before it is published, so that an archive
// the launcher could not unpack, or one without the named game executable, is
// refused at publish time instead of failing on every player's machine.

#include <filesystem>
#include <string>

#include "platform/error.h"

namespace kestrin::tools {

// Unpacks the archive into `folder` with the launcher's own extraction, every
// name held to the portable rule: what a player's launcher unpacks, on any
// system. The extractor's message when it cannot.
Status unpack_as_players_would(const std::filesystem::path& archive,
                               const std::filesystem::path& folder);

// Unpacks the archive as above into a temporary folder (removed afterwards).
// Success when that works and the archive holds `relative_path` as a file or a
// link; otherwise a text saying what is wrong.
Status check_archive_has_file(const std::filesystem::path& archive,
                              const std::string& relative_path);

}  // namespace kestrin::tools
