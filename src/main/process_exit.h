#pragma once
// Ending the launcher at once. Detached workers may still be running, so the
// process does not run static destructors under their feet.

#include <string_view>

namespace kestrin::shell {

[[noreturn]] void end_process(int status);

// Writes "kestrin-launcher: {message}" to standard error and ends with status 1.
[[noreturn]] void fail_fatally(std::string_view message);

}  // namespace kestrin::shell
