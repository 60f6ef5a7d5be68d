#pragma once
// The rules for names that come from outside (pack names, the client
// archive's name, update files, every component of an archive entry) and
// become file names. Two strengths:
//
// - a local name names one file in the folder it is joined to, on the system
//   this program runs on: what the launcher takes from its servers;
// - a portable name does so on Windows and on Linux alike, as the same file:
//   what the publisher lets into content, which players on every system unpack.
//
// On Windows the two are the same rule.

#include <optional>
#include <string>
#include <string_view>

namespace kestrin::platform {

// Why `name` is not a portable file name, or nothing when it is. Refused: an
// empty name, "." and "..", more than 255 bytes, text that is not UTF-8, a
// path separator ('/' or '\\'), a drive letter or stream (':'), a control
// character, a character Windows forbids (< > " | ? *), a name ending in a
// dot or a blank (Windows drops those, so it would alias another name), and
// Windows device names such as "CON" or "nul.txt".
std::optional<std::string> portable_name_problem(std::string_view name);

inline bool is_portable_name(std::string_view name) {
    return !portable_name_problem(name).has_value();
}

// Why `name` cannot be a file name here, or nothing when it can. On Windows
// the portable rule. Elsewhere only what is not one plain file name: an
// empty name, "." and "..", more than 255 bytes, text that is not UTF-8, a
// path separator ('/', or '\\', which names from outside use as one too), a
// control character (our records and logs are lines). ':', the characters
// Windows forbids, a trailing dot or blank and Windows device names are
// ordinary names there.
std::optional<std::string> local_name_problem(std::string_view name);

inline bool is_local_name(std::string_view name) {
    return !local_name_problem(name).has_value();
}

// The name for a message: control characters become '?', so that a hostile
// name cannot break a line of the log.
std::string name_for_message(std::string_view name);

}  // namespace kestrin::platform
