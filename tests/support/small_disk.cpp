/*
 * Mounts a size-limited tmpfs over a temporary folder, or records why it could not, so that
 * construction without root leaves a skip reason instead of failing.
 */
#include "small_disk.h"

#include <cerrno>
#include <cstring>

#ifdef __linux__
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace kestrin::testing {

SmallDisk::SmallDisk(std::uint64_t bytes, Mode mode) {
#ifdef __linux__
    if (::geteuid() != 0) {
        skip_reason_ = "a disk-full test mounts a small tmpfs, which needs root";
        return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    const unsigned long flags = mode == Mode::read_only ? MS_RDONLY : 0;
    if (::mount("kestrin-small-disk", path().c_str(), "tmpfs", flags, options.c_str()) != 0) {
        skip_reason_ = std::string("mounting a small tmpfs failed: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
#else
    (void)bytes;
    (void)mode;
    skip_reason_ = "a disk-full test mounts a small tmpfs, which only Linux has";
#endif
}

SmallDisk::~SmallDisk() {
#ifdef __linux__
    // Runs before mount_point_ is destroyed, so the folder is uncovered when it is removed;
    // MNT_DETACH lets the unmount succeed even while files are open.
    if (mounted_) ::umount2(path().c_str(), MNT_DETACH);
#endif
}

}  // namespace kestrin::testing
