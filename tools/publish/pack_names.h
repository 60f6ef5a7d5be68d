#pragma once
// Which names may be published as data packs and client archive files. A name
// becomes a file name on every player's disk (Windows and Linux) and the last
// segment of a URL, so only plain, portable file names pass.

#include <optional>
#include <string>
#include <string_view>

namespace kestrin::tools {

// Why `name` cannot be a pack's file name, or nothing when it can.
std::optional<std::string> pack_name_problem(std::string_view name);

// Why `name` cannot be a plain file name on Windows and Linux, or nothing: the
// launcher's own rule, so that nothing is published that players would refuse.
// Pack names follow it plus the launcher's own reserved names.
std::optional<std::string> file_name_problem(std::string_view name);

// A platform key such as "windows_x86_64": lower-case letters, digits and '_'.
bool is_valid_platform_key(std::string_view key);

}  // namespace kestrin::tools
