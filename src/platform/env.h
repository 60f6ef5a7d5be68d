#pragma once
// Reading the process environment. A value that is not valid Unicode counts
// as not set: on Windows the variable is read through the wide-character API
// and must be valid UTF-16; elsewhere its bytes must be valid UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace kestrin::platform {

// The variable's value as UTF-8, or nothing when it is unset or not valid Unicode.
std::optional<std::string> read_env(std::string_view name);

// The variable's value when it is set, valid Unicode and not blank.
std::optional<std::string> read_env_non_blank(std::string_view name);

}  // namespace kestrin::platform
