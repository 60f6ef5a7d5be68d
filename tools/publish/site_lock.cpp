/*
 * Takes the site's lock without waiting and words a refusal by its cause: another holder is
 * reported as a running publish, other errors with the system's text.
 */
#include "site_lock.h"

#include "platform/paths.h"

namespace kestrin::tools {

Expected<SiteLock> SiteLock::acquire(const std::filesystem::path& lock_file) {
    auto lock = storage::ExclusiveLock::try_acquire(lock_file);
    if (lock) return SiteLock(std::move(*lock));
    if (storage::ExclusiveLock::is_held_elsewhere(lock.error())) {
        return fail("another publish is running into " +
                    platform::path_display(lock_file.parent_path()));
    }
    return fail("opening " + platform::path_display(lock_file) + ": " +
                system_error_text(lock.error()));
}

}  // namespace kestrin::tools
