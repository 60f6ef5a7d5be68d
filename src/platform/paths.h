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

// Whether the path is absolute by the platform's rule. On Windows: a drive
// letter, a colon and a separator (C:\Games), or a network share or device
// prefix (\\server\share, \\?\C:\); a leading separator without a drive
// (\Games) or a drive without a separator (C:Games) is not. Elsewhere: a leading /.
bool is_absolute_path(const std::filesystem::path& path);

// `base` joined with `tail` by the platform's rule: an absolute tail replaces
// the base; on Windows a tail on another drive or share replaces it too, and a
// tail that starts with a separator keeps only the base's drive.
std::filesystem::path join_path(const std::filesystem::path& base,
                                const std::filesystem::path& tail);

}  // namespace kestrin::platform
