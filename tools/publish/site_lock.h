#pragma once
// One publish at a time per site: an exclusive lock on SITE/.publish.lock,
// held for the life of the object and released by the system if the
// process dies.

#include <filesystem>

#include "platform/error.h"

namespace kestrin::tools {

class SiteLock {
  public:
    // Fails at once (does not wait) when another publish holds the lock.
    static Expected<SiteLock> acquire(const std::filesystem::path& lock_file);
    SiteLock(SiteLock&& other) noexcept;
    SiteLock& operator=(SiteLock&&) = delete;
    ~SiteLock();

  private:
    explicit SiteLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace kestrin::tools
