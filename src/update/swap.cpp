/*
 * Serialises the renaming of an installation's version folders through a lock file, and puts the
 * previous version back when the current folder is gone. The repair looks at both folders before
 * it renames anything, and does not take the lock itself.
 */
#include "update/swap.h"

#include <thread>

#include "platform/paths.h"
#include "storage/durable_write.h"
#include "update/installation.h"

namespace kestrin::update {

namespace fs = std::filesystem;

Expected<storage::ExclusiveLock> lock_swap(const fs::path& root, std::chrono::milliseconds wait) {
    const auto file = root / SWAP_LOCK_FILE;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        auto lock = storage::ExclusiveLock::try_acquire(file);
        if (lock) return std::move(*lock);
        // Only a lock held by someone else is worth waiting for; any other error would not pass
        // with time and is returned at once.
        if (!storage::ExclusiveLock::is_held_elsewhere(lock.error())) {
            return fail("locking " + platform::path_display(file) + ": " +
                        system_error_text(lock.error()));
        }
        // Tested after the attempt, so a wait of zero still tries once.
        if (std::chrono::steady_clock::now() >= deadline) {
            return fail("locking " + platform::path_display(file) +
                        ": another process keeps swapping the launcher's versions");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The error code overload makes a missing or unreadable program file count as false instead of
// throwing.
bool is_whole_version(const fs::path& folder, const fs::path& program) {
    std::error_code ec;
    return fs::is_regular_file(folder / program, ec) && read_descriptor(folder).has_value();
}

Expected<SwapRepair> repair_interrupted_swap(const fs::path& root, const fs::path& program) {
    const auto current = root / CURRENT_FOLDER;
    const auto previous = root / PREVIOUS_FOLDER;
    if (is_whole_version(current, program)) return SwapRepair::none_needed;
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link at this path counts as present
    // and is left alone.
    if (fs::exists(fs::symlink_status(current, ec))) {
        return fail(platform::path_display(current) + " holds no whole version (no " +
                    platform::path_display(program) + " or no valid " +
                    std::string(DESCRIPTOR_FILE) + ")");
    }
    // Checked before the rename, so that a partial folder never becomes the current version.
    if (!is_whole_version(previous, program)) {
        return fail(platform::path_display(current) + " is missing and " +
                    platform::path_display(previous) + " holds no whole version to put back");
    }
    if (auto moved = storage::move_folder(previous, current); !moved) {
        return fail("renaming " + platform::path_display(previous) + " to " +
                    platform::path_display(current) + ": " + system_error_text(moved.error()));
    }
    return SwapRepair::previous_put_back;
}

}  // namespace kestrin::update
