#pragma once
// Conversions between UTF-8 text and file-system paths.

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrin::platform {

// A path from UTF-8 text (on Windows converted to UTF-16; elsewhere the bytes as they are).
std::filesystem::path path_from_utf8(std::string_view utf8);

// The path's characters as UTF-8 text, with any that cannot be represented replaced by U+FFFD.
std::string path_display(const std::filesystem::path& path);

// The last component of the path as UTF-8 text, or nothing when it is not valid Unicode.
std::string file_name_text(const std::filesystem::path& path);

}  // namespace kestrin::platform
