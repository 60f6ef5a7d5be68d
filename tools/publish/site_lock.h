#pragma once
// One publish at a time per site: an exclusive lock on SITE/.publish.lock,
// held for the life of the object and released by the system if the
// process dies.

#include <filesystem>

#include "platform/error.h"
#include "storage/exclusive_lock.h"

namespace kestrin::tools {

class SiteLock {
  public:
    // Fails at once (does not wait) when another publish holds the lock.
    static Expected<SiteLock> acquire(const std::filesystem::path& lock_file);

  private:
    explicit SiteLock(storage::ExclusiveLock lock) : lock_(std::move(lock)) {}
    storage::ExclusiveLock lock_;
};

}  // namespace kestrin::tools
