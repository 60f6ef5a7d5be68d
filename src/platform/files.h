#pragma once
// Whole-file reads and writes with errors as values.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kestrin::platform {

// The file's bytes. Fails with the system's text (a folder, a missing file, no access).
Expected<std::string> read_file(const std::filesystem::path& path);

// Creates or truncates the file and writes the bytes.
Status write_file(const std::filesystem::path& path, std::string_view bytes);

// Writes the bytes to a temporary file beside `target` and renames it over the
// target, so a reader sees either the old content or the new, never half a file.
// The temporary file is removed when anything fails.
Status replace_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// Renames `from` to `to`, replacing an existing file at `to`.
Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kestrin::platform
