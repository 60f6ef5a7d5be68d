#include "process_exit.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kestrin::shell {

void end_process(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

void fail_fatally(std::string_view message) {
    const std::string line = "kestrin-launcher: " + std::string(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    end_process(EXIT_FAILURE);
}

}  // namespace kestrin::shell
