#include "site_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <utility>

#include "platform/paths.h"

namespace kestrin::tools {

Expected<SiteLock> SiteLock::acquire(const std::filesystem::path& lock_file) {
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return fail("opening " + platform::path_display(lock_file) + ": " +
                    last_system_error_text());
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return fail("another publish is running into " +
                    platform::path_display(lock_file.parent_path()));
    }
    return SiteLock(fd);
}

SiteLock::SiteLock(SiteLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

SiteLock::~SiteLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace kestrin::tools
