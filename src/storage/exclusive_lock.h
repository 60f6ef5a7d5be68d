#pragma once
// A lock one process at a time holds on a file: taken at once or not at all
// (never waited for), released when the object goes or the process dies.
// The file is created when missing and left in place afterwards.

#include <filesystem>

#include "storage/byte_sink.h"

namespace kestrin::storage {

class ExclusiveLock {
  public:
    // Fails with std::errc::resource_unavailable_try_again when another
    // holder has the lock, or with the system's error on opening the file.
    static IoExpected<ExclusiveLock> try_acquire(const std::filesystem::path& lock_file);

    ExclusiveLock(ExclusiveLock&& other) noexcept;
    ExclusiveLock& operator=(ExclusiveLock&&) = delete;
    ~ExclusiveLock();

    // Whether a failed try_acquire found the lock taken.
    static bool is_held_elsewhere(const std::error_code& error);

  private:
#ifdef _WIN32
    using Handle = void*;
#else
    using Handle = int;
#endif
    explicit ExclusiveLock(Handle handle) : handle_(handle) {}
    Handle handle_;
};

}  // namespace kestrin::storage
