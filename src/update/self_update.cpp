#include "update/self_update.h"

#include <atomic>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/download_root.h"
#include "platform/command_line.h"
#include "platform/diagnostics.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "update/feed.h"
#include "update/finish.h"
#include "update/manager.h"

namespace kestrin::update {
namespace {

// The update helper that started this launcher, when one did: the new
// version swapped in or the old one started again.
std::atomic<std::uint64_t> helper_of_this_start{0};

void note_helper(const std::vector<std::string>& arguments) {
    if (arguments.size() < 3) return;
    const auto& pid = arguments[2];
    std::uint64_t value = 0;
    const auto parsed = std::from_chars(pid.data(), pid.data() + pid.size(), value);
    if (parsed.ec == std::errc() && parsed.ptr == pid.data() + pid.size()) {
        helper_of_this_start = value;
    }
}

void report(const std::string& line) {
    platform::write_diagnostic_line(line);
}

[[noreturn]] void finish_update_and_exit(const std::vector<std::string>& arguments) {
    auto request = parse_finish_arguments(std::span(arguments).subspan(1));
    Status finished = request ? finish_update(*request) : Status(fail(request.error()));
    if (!finished) report("[update] apply failed: " + finished.error());

    // The helper is a throw-away copy; where the system allows it, it goes now
    // (Windows keeps a running program's files: the next update removes them).
    if (auto self = platform::current_executable();
        self && platform::file_name_text(self->parent_path()).starts_with(HELPER_PREFIX)) {
        std::error_code ignored;
        std::filesystem::remove_all(self->parent_path(), ignored);
    }
    platform::end_current_process(finished ? 0 : 1);
}

}  // namespace

void run_startup_hook(int argc, char** argv) {
    if (argc < 2) return;
    const auto arguments = platform::command_line_arguments(argc, argv);
    if (arguments.size() < 2) return;
    if (arguments[1] == APPLY_UPDATE_ARGUMENT) finish_update_and_exit(arguments);
    if (arguments[1] == UPDATE_APPLIED_ARGUMENT) note_helper(arguments);
    if (arguments[1] == UPDATE_FAILED_ARGUMENT) {
        note_failed_update_in_this_start();
        note_helper(arguments);
    }
}

void check_and_apply(const UpdateSettings& settings,
                     const std::function<void(const std::string&)>& status) {
    check_and_apply(settings, status, signing::built_in_trust());
}

void check_and_apply(const UpdateSettings& settings,
                     const std::function<void(const std::string&)>& status,
                     const signing::Trust& trust) {
    FeedSignatureCheck signature_check{trust, {}};
    if (trust.checks_signatures() && settings.download_root) {
        signature_check.record_folder =
            config::DownloadRoot{*settings.download_root}.signature_records();
    }
    auto program = platform::current_executable();
    auto manager = program ? UpdateManager::create(feed_location(settings.releases_host), *program,
                                                   std::move(signature_check))
                           : Expected<UpdateManager>(fail(program.error()));
    if (!manager) {
        report("[update] self-update skipped (not packaged?): " + manager.error());
        return;
    }
    // This launcher got as far as its window and its worker: an update that
    // put it in place has worked, and the helper may stop keeping the old one.
    const std::uint64_t helper = helper_of_this_start;
    confirm_update_started(manager->installation().root,
                           helper != 0 ? std::optional(helper) : std::nullopt);

    status("Buscando actualización del launcher...");
    auto update = manager->check_for_updates();
    if (!update) {
        report("[update] check failed: " + update.error());
        return;
    }
    if (!*update) return;

    status("Descargando actualización del launcher...");
    auto downloaded = manager->download(**update);
    if (!downloaded) {
        report("[update] download failed: " + downloaded.error());
        return;
    }

    status("Reiniciando para actualizar...");
    report("[update] apply failed: " + manager->apply_and_restart(std::move(*downloaded)));
}

}  // namespace kestrin::update
