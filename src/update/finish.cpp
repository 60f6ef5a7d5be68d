#include "update/finish.h"

#include <charconv>
#include <chrono>

#include "platform/paths.h"
#include "platform/process.h"
#include "storage/durable_tree.h"
#include "storage/durable_write.h"
#include "update/installation.h"
#include "update/swap.h"

namespace kestrin::update {
namespace {

namespace fs = std::filesystem;

constexpr auto LAUNCHER_EXIT_TIMEOUT = std::chrono::minutes(1);
// How long the helper waits for the new launcher to say it has started.
constexpr auto LAUNCHER_START_TIMEOUT = std::chrono::minutes(2);
// How long a launcher that has confirmed waits for the helper to end. The
// helper ends as soon as it sees the word; this only bounds a stuck one.
constexpr auto HELPER_EXIT_TIMEOUT = std::chrono::seconds(30);
// A version that was replaced, on its way out of the packages folder.
constexpr std::string_view REPLACED_PREFIX = "replaced-";
// How long the helper waits for the entry program to finish a repair.
constexpr auto SWAP_LOCK_WAIT = std::chrono::seconds(30);
// Downloads and unpacked updates older than this were abandoned.
constexpr auto ABANDONED_AFTER = std::chrono::hours(24);

enum class NewLauncher { Confirmed, EndedUnconfirmed, StillRunning };

// Watches the new launcher until it has confirmed its start (the previous
// folder is gone), has ended without confirming, or LAUNCHER_START_TIMEOUT
// has passed.
NewLauncher watch_new_launcher(const fs::path& previous, std::uint64_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + LAUNCHER_START_TIMEOUT;
    for (;;) {
        const bool ended = platform::wait_for_process_exit(pid, std::chrono::milliseconds(50));
        std::error_code ec;
        // Looked at after the wait: a launcher that confirmed and then ended is confirmed.
        if (!fs::exists(fs::symlink_status(previous, ec))) return NewLauncher::Confirmed;
        if (ended) return NewLauncher::EndedUnconfirmed;
        if (std::chrono::steady_clock::now() >= deadline) return NewLauncher::StillRunning;
    }
}

bool is_single_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\:") == std::string::npos && name.find('\0') == std::string::npos;
}

// Right after a program ends, Windows (or a virus scanner) may still hold its
// files for a moment; the storage layer's moves wait for that, within bounds.
Status move_folder(const fs::path& from, const fs::path& to) {
    if (auto moved = storage::move_folder(from, to); !moved) {
        return fail("renaming " + platform::path_display(from) + " to " +
                    platform::path_display(to) + ": " + system_error_text(moved.error()));
    }
    return {};
}

}  // namespace

std::vector<std::string> finish_arguments(const FinishRequest& request) {
    return {std::string(APPLY_UPDATE_ARGUMENT), platform::path_display(request.root),
            request.staging_name, request.program_name, std::to_string(request.launcher_pid)};
}

Expected<FinishRequest> parse_finish_arguments(std::span<const std::string> arguments) {
    if (arguments.size() != 5 || arguments[0] != APPLY_UPDATE_ARGUMENT) {
        return fail("the update helper was started with unexpected arguments");
    }
    FinishRequest request;
    request.root = platform::path_from_utf8(arguments[1]);
    request.staging_name = arguments[2];
    request.program_name = arguments[3];
    const auto& pid = arguments[4];
    const auto parsed = std::from_chars(pid.data(), pid.data() + pid.size(), request.launcher_pid);
    if (parsed.ec != std::errc() || parsed.ptr != pid.data() + pid.size()) {
        return fail("the update helper was given the process id '" + pid + "'");
    }
    if (!request.root.is_absolute() || !is_single_name(request.staging_name) ||
        !is_single_name(request.program_name)) {
        return fail("the update helper was given an unusable installation path or name");
    }
    return request;
}

Status finish_update(const FinishRequest& request) {
    const Installation layout{request.root, {}};
    const auto current = layout.current_folder();
    const auto previous = request.root / PREVIOUS_FOLDER;
    const auto staging = layout.packages_folder() / platform::path_from_utf8(request.staging_name);
    const auto program = platform::path_from_utf8(request.program_name);
    std::error_code ec;

    if (!platform::wait_for_process_exit(request.launcher_pid, LAUNCHER_EXIT_TIMEOUT)) {
        fs::remove_all(staging, ec);
        return fail("the launcher (process " + std::to_string(request.launcher_pid) +
                    ") did not end; the update is dropped");
    }

    // The helper inherited the launcher's working folder, often the current
    // folder itself, and Windows does not rename a folder that a process works
    // in. It steps out while swapping and back in (by path, so into whichever
    // version is current then) before starting a launcher. The hook runs
    // before any thread exists, so changing the working folder is safe here.
    const auto working_folder = fs::current_path(ec);
    fs::current_path(request.root, ec);
    const auto step_back_in = [&] {
        std::error_code ignored;
        if (!working_folder.empty()) fs::current_path(working_folder, ignored);
    };

    // The launcher that is started knows this helper, to remove its copy
    // once it has ended.
    const auto launcher_arguments = [](std::string_view outcome) {
        return std::vector<std::string>{std::string(outcome),
                                        std::to_string(platform::current_process_id())};
    };

    // From here on the launcher is gone: whatever fails, a launcher is started again.
    const auto give_up = [&](std::string reason) -> Status {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        step_back_in();
        const auto arguments = launcher_arguments(UPDATE_FAILED_ARGUMENT);
        if (auto restarted = platform::spawn_detached(current / program, arguments); !restarted) {
            reason += "; starting the installed launcher again failed too: " + restarted.error();
        }
        return fail(std::move(reason));
    };

    if (!fs::is_regular_file(staging / program, ec)) {
        return give_up("the unpacked update " + platform::path_display(staging) + " has no " +
                       request.program_name);
    }
    // The new version is on the disk, every file and then every folder, before
    // the renames that put it in place: after a power cut the current folder
    // holds the old version or the new one, whole.
    if (auto flushed = storage::flush_tree(staging); !flushed) {
        return give_up("flushing " + platform::path_display(flushed.error().path) +
                       " to the disk: " + system_error_text(flushed.error().error));
    }
    {
        // Between the two renames there is no current folder: the entry
        // program, which would put the previous one back, waits meanwhile.
        auto lock = lock_swap(request.root, SWAP_LOCK_WAIT);
        if (!lock) return give_up(lock.error());
        fs::remove_all(previous, ec);
        if (fs::exists(fs::symlink_status(previous, ec))) {
            return give_up("removing " + platform::path_display(previous) + ": " +
                           system_error_text(ec));
        }
        if (auto moved = move_folder(current, previous); !moved) return give_up(moved.error());
        if (auto moved = move_folder(staging, current); !moved) {
            (void)move_folder(previous, current);
            return give_up(moved.error());
        }
    }
    // Back to the version that ran before; the new one goes with the staging folder.
    const auto roll_back = [&] {
        std::error_code ignored;
        fs::current_path(request.root, ignored);
        auto lock = lock_swap(request.root, SWAP_LOCK_WAIT);
        if (!lock) return;
        // Never leave no version at all: the new one goes only when the old one is there.
        if (!fs::is_directory(fs::symlink_status(previous, ignored))) return;
        if (!move_folder(current, staging)) return;
        if (!move_folder(previous, current)) (void)move_folder(staging, current);
    };
    step_back_in();
    auto started =
        platform::spawn_detached(current / program, launcher_arguments(UPDATE_APPLIED_ARGUMENT));
    if (!started) {
        roll_back();
        return give_up("starting the updated launcher: " + started.error());
    }
    // The previous version stays the way back until the new launcher says it
    // has started (confirm_update_started); one that ends before is replaced
    // by it again. One that is still running unconfirmed when the wait ends
    // keeps it until it does confirm.
    if (watch_new_launcher(previous, *started) == NewLauncher::EndedUnconfirmed) {
        roll_back();
        return give_up("the updated launcher ended before it had started");
    }
    return {};
}

void confirm_update_started(const fs::path& installation_root,
                            std::optional<std::uint64_t> helper) {
    const Installation layout{installation_root, {}};
    const auto previous = installation_root / PREVIOUS_FOLDER;
    const auto packages = layout.packages_folder();
    std::error_code ec;
    if (fs::exists(fs::symlink_status(previous, ec))) {
        // One rename says so at once, whatever is left to delete after it.
        const auto replaced = packages / (std::string(REPLACED_PREFIX) + random_token());
        fs::create_directories(packages, ec);
        if (!storage::move_folder(previous, replaced)) return;
    }
    if (remove_update_leftovers(packages) || !helper) return;
    // The helper's copy is its running program: it goes once the helper has
    // seen the word above (or restarted this launcher) and ended.
    if (platform::wait_for_process_exit(*helper, HELPER_EXIT_TIMEOUT)) {
        (void)remove_update_leftovers(packages);
    }
}

bool remove_update_leftovers(const fs::path& packages_folder) {
    bool helper_copies_gone = true;
    std::error_code ec;
    const auto abandoned = fs::file_time_type::clock::now() - ABANDONED_AFTER;
    for (auto it = fs::directory_iterator(packages_folder, ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const auto& path = it->path();
        const auto name = platform::file_name_text(path);
        std::error_code ignored;
        if (name.starts_with(HELPER_PREFIX)) {
            fs::remove_all(path, ignored);
            if (fs::exists(path, ignored) || ignored) helper_copies_gone = false;
        } else if (name.starts_with(REPLACED_PREFIX)) {
            fs::remove_all(path, ignored);
        } else if ((name.starts_with("download-") || name.starts_with("staging-")) &&
                   fs::last_write_time(path, ignored) < abandoned && !ignored) {
            fs::remove_all(path, ignored);
        }
    }
    return helper_copies_gone;
}

}  // namespace kestrin::update
