#include "small_disk.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#ifdef __linux__
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace kestrin::testing {

SmallDisk::SmallDisk(std::size_t bytes) {
#ifdef __linux__
    static std::atomic<unsigned> counter{0};
    std::error_code ec;
    path_ = std::filesystem::temp_directory_path(ec) /
            ("kestrin-small-disk-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_, ec);
    if (ec) {
        skip_reason_ = "cannot make a mount point: " + ec.message();
        return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        skip_reason_ = std::string("a small tmpfs cannot be mounted here (needs root): ") +
                       std::strerror(errno);
        std::filesystem::remove(path_, ec);
    }
#else
    (void)bytes;
    skip_reason_ = "a small disk is made with a Linux tmpfs";
#endif
}

SmallDisk::~SmallDisk() {
#ifdef __linux__
    std::error_code ignored;
    if (mounted()) ::umount2(path_.c_str(), MNT_DETACH);
    std::filesystem::remove_all(path_, ignored);
#endif
}

}  // namespace kestrin::testing
