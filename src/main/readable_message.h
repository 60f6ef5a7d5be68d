#pragma once
// Messages from servers and the engine as the window shows them. A login
// service can answer an error with a whole HTML page; the player should see
// its words, not its markup, and never more than fits a tooltip.

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrin::shell {

// Longest message the window receives, in characters (code points).
inline constexpr std::size_t MAX_MESSAGE_CHARS = 300;

// `message` with HTML markup removed (tags, comments, and the contents of
// head, script and style), the common character references decoded, the
// system's common reasons in Spanish (system_reasons.h), every run of white
// space made one space, and cut to MAX_MESSAGE_CHARS with "…" at the end. A
// message without markup, runs of white space or such reasons comes back
// unchanged.
std::string readable_message(std::string_view message);

// What stands in the window and the log for the password.
inline constexpr const char* HIDDEN_SECRET = "********";

// readable_message, with every appearance of `secret` (the password the
// player typed) replaced by HIDDEN_SECRET: as it came, as a JSON string
// holds it, and as decoded markup spells it. A service that echoes the
// request in its error would otherwise put the password on the screen and
// in the log. An empty secret hides nothing.
std::string readable_message(std::string_view message, std::string_view secret);

}  // namespace kestrin::shell
