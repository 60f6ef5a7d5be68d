#pragma once
// Diagnostic lines for whoever supports the player: "[sync] …", "[update] …".
// Each goes whole to the standard error stream and to the log the program
// keeps, if it has installed one (a window program's standard error goes
// nowhere on Windows, so the launcher keeps a file).

#include <functional>
#include <string_view>

namespace kestrin::platform {

// Writes `line` (without its line break) in one piece, so that lines from
// different threads never cut into each other, then hands it to the log.
void write_diagnostic_line(std::string_view line);

// From now on every diagnostic line is also handed to `log`, on the thread
// that writes it; an empty function stops that. The log must be safe to call
// from any thread.
using DiagnosticLog = std::function<void(std::string_view line)>;
void set_diagnostic_log(DiagnosticLog log);

}  // namespace kestrin::platform
