#pragma once
// Names that come from the network (pack names, the client archive's name) are
// used as file names. Only a plain name is accepted: one that names a file in
// the folder it is joined to, the same file on Windows and on Linux.

#include <string>
#include <string_view>

namespace kestrin::sync {

// False for an empty name, "." and "..", a name with a path separator ('/' or
// '\\'), a drive letter or stream (':'), a control character or a character
// Windows forbids (< > " | ? *), a name ending in a dot or a blank (Windows
// drops those, so it would alias another name), and Windows device names such
// as "CON" or "nul.txt".
bool is_plain_file_name(std::string_view name);

// The name for a message: control characters become '?', so that a hostile
// name cannot break a line of the log.
std::string name_for_message(std::string_view name);

}  // namespace kestrin::sync
