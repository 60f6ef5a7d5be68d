#include "update/finish.h"

#include <charconv>
#include <chrono>

#include "platform/paths.h"
#include "platform/process.h"
#include "storage/durable_write.h"
#include "update/installation.h"

namespace kestrin::update {
namespace {

namespace fs = std::filesystem;

constexpr auto LAUNCHER_EXIT_TIMEOUT = std::chrono::minutes(1);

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

    // From here on the launcher is gone: whatever fails, a launcher is started again.
    const auto give_up = [&](std::string reason) -> Status {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        step_back_in();
        const std::vector<std::string> arguments{std::string(UPDATE_FAILED_ARGUMENT)};
        if (auto restarted = platform::spawn_detached(current / program, arguments); !restarted) {
            reason += "; starting the installed launcher again failed too: " + restarted.error();
        }
        return fail(std::move(reason));
    };

    if (!fs::is_regular_file(staging / program, ec)) {
        return give_up("the unpacked update " + platform::path_display(staging) + " has no " +
                       request.program_name);
    }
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
    step_back_in();
    if (auto started = platform::spawn_detached(current / program, {}); !started) {
        fs::current_path(request.root, ec);
        (void)move_folder(current, staging);
        (void)move_folder(previous, current);
        return give_up("starting the updated launcher: " + started.error());
    }
    fs::remove_all(previous, ec);
    return {};
}

}  // namespace kestrin::update
