/*
 * Takes an exclusive lock on a file without waiting, through LockFileEx on Windows and flock
 * elsewhere. try_acquire opens the file and hands the handle to an ExclusiveLock before trying to
 * lock, so a refused lock closes it through the destructor. Both branches turn contention into one
 * portable code, which is_held_elsewhere recognises.
 */
#include "storage/exclusive_lock.h"

#include <cerrno>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace kestrin::storage {
namespace {

std::error_code held_elsewhere() {
    return std::make_error_code(std::errc::resource_unavailable_try_again);
}

}  // namespace

bool ExclusiveLock::is_held_elsewhere(const std::error_code& error) {
    return error == held_elsewhere();
}

#ifdef _WIN32

IoExpected<ExclusiveLock> ExclusiveLock::try_acquire(const std::filesystem::path& lock_file) {
    HANDLE handle = CreateFileW(lock_file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return io_failure(
            std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    }
    ExclusiveLock lock(handle);
    // Zeroed, it starts the range at offset 0; the two MAXDWORD values are the low and high halves
    // of its length.
    OVERLAPPED whole{};
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                    MAXDWORD, &whole)) {
        if (GetLastError() == ERROR_LOCK_VIOLATION) return io_failure(held_elsewhere());
        return io_failure(
            std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    }
    return lock;
}

// The source is left with the invalid value, so its destructor does not release the lock that
// moved on.
ExclusiveLock::ExclusiveLock(ExclusiveLock&& other) noexcept
    : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}

ExclusiveLock::~ExclusiveLock() {
    // Closing the handle releases the lock.
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

#else

IoExpected<ExclusiveLock> ExclusiveLock::try_acquire(const std::filesystem::path& lock_file) {
    int fd;
    do {
        // An flock belongs to the open file description, so without O_CLOEXEC a program started
        // from here would inherit the descriptor and could keep the lock after this process ends.
        // O_NOFOLLOW refuses a link at the name.
        fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return io_failure(std::error_code(errno, std::generic_category()));
    ExclusiveLock lock(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return io_failure(held_elsewhere());
        return io_failure(std::error_code(errno, std::generic_category()));
    }
    return lock;
}

ExclusiveLock::ExclusiveLock(ExclusiveLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

ExclusiveLock::~ExclusiveLock() {
    // Closing the descriptor releases the lock.
    if (handle_ >= 0) ::close(handle_);
}

#endif

}  // namespace kestrin::storage
