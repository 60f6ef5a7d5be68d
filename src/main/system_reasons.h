#pragma once
// The reasons the system gives for a failure ("Read-only file system",
// "Connection refused"), in Spanish for the window. Only what the player sees
// goes through here; the log keeps the system's own words.

#include <string>
#include <string_view>

namespace kestrin::shell {

// `message` with every common system, Windows and libcurl reason it contains
// replaced by its Spanish text (ASCII letters compared without case). Other
// text, and reasons not in the table, stay as they are.
std::string with_spanish_reasons(std::string_view message);

}  // namespace kestrin::shell
