#include "process_exit.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/diagnostics.h"

namespace kestrin::shell {

void end_process(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

void fail_fatally(std::string_view message) {
    platform::write_diagnostic_line("kestrin-launcher: " + std::string(message));
    end_process(EXIT_FAILURE);
}

}  // namespace kestrin::shell
