/*
 * Sends each line to standard error and then to an optional log shared by all threads. The mutex
 * guards only the pointer to that log; the log runs outside it, so it may itself replace the log.
 */
#include "platform/diagnostics.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace kestrin::platform {
namespace {

std::mutex log_mutex;
std::shared_ptr<const DiagnosticLog> installed_log;

std::shared_ptr<const DiagnosticLog> current_log() {
    // The returned copy keeps a log alive through a call even if another thread replaces it
    // meanwhile.
    const std::lock_guard lock(log_mutex);
    return installed_log;
}

}  // namespace

void write_diagnostic_line(std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    if (const auto log = current_log()) (*log)(line);
}

void set_diagnostic_log(DiagnosticLog log) {
    auto replacement = log ? std::make_shared<const DiagnosticLog>(std::move(log)) : nullptr;
    const std::lock_guard lock(log_mutex);
    installed_log = std::move(replacement);
}

}  // namespace kestrin::platform
