/*
 * Ends the process through the platform layer; a fatal message is written first, because nothing
 * runs after end_process.
 */
#include "process_exit.h"

#include <cstdlib>
#include <string>

#include "platform/diagnostics.h"
#include "platform/process.h"

namespace kestrin::shell {

void end_process(int status) {
    platform::end_current_process(status);
}

void fail_fatally(std::string_view message) {
    platform::write_diagnostic_line("kestrin-launcher: " + std::string(message));
    end_process(EXIT_FAILURE);
}

}  // namespace kestrin::shell
