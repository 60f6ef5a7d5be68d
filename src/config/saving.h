#pragma once
// How this module puts its files on disk.

#include <filesystem>
#include <string_view>

#include "platform/error.h"

namespace kestrin::config::detail {

// Creates the folder that will hold `file` and its missing ancestors. Failures
// are left for the write that follows to meet.
void create_parent_folders(const std::filesystem::path& file);

// Writes the bytes through a temporary file beside the target and a rename, so
// a reader on another thread sees the old file or the new one, never half of
// one. When `file` is a symbolic link, the file it points to is replaced and the
// link stays, as a plain write through the link would leave it.
Status save_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace kestrin::config::detail
