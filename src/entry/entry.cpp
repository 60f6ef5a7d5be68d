// The entry program. Installed at an installation's root under the launcher's
// program name ({root}/kestrin-launcher.exe), it is what the shortcuts start:
// it runs {root}/current/{its own name} with the same arguments. Before that,
// when current/ is missing because a swap of versions was cut short, it puts
// the previous version back (update/swap.h). An update never replaces it.
//
// What it did about a broken layout goes to standard error and, since a
// window program's standard error goes nowhere on Windows, to {root}/entry.log
// (the last such note only).

#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/diagnostics.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "storage/durable_write.h"
#include "update/installation.h"
#include "update/swap.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrin;

constexpr std::string_view ENTRY_LOG_FILE = "entry.log";
// A swap under way holds the lock for moments; this only bounds a stuck one.
constexpr auto SWAP_WAIT = std::chrono::seconds(30);

void report(const fs::path& root, const std::string& line) {
    platform::write_diagnostic_line(line);
    (void)storage::write_file_atomically(root / ENTRY_LOG_FILE, line + "\n");
}

// Puts a whole version in current/ when an interrupted swap left none. A
// failure is reported; the start is tried anyway (and fails as it must).
void repair(const fs::path& root, const fs::path& program) {
    auto lock = update::lock_swap(root, SWAP_WAIT);
    if (!lock) {
        report(root, "[entry] repairing the installation: " + lock.error());
        return;
    }
    auto repaired = update::repair_interrupted_swap(root, program);
    if (!repaired) {
        report(root, "[entry] no whole version to start: " + repaired.error());
    } else if (*repaired == update::SwapRepair::previous_put_back) {
        report(root, "[entry] " + platform::path_display(root / update::CURRENT_FOLDER) +
                         " was missing after an interrupted update; the previous version is "
                         "current again");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const auto arguments = platform::command_line_arguments(argc, argv);
    const auto self = platform::current_executable();
    if (!self) {
        platform::write_diagnostic_line("[entry] " + self.error());
        return 1;
    }
    const auto root = self->parent_path();
    const auto program = self->filename();
    const auto current = root / update::CURRENT_FOLDER;
    if (!update::is_whole_version(current, program)) repair(root, program);

    const std::vector<std::string> passed(arguments.begin() + (arguments.empty() ? 0 : 1),
                                          arguments.end());
    const auto status = platform::run_in_place(current / program, passed);
    if (!status) {
        report(root, "[entry] starting " + platform::path_display(current / program) + ": " +
                         status.error());
        return 1;
    }
    return *status;
}
