/*
 * Asks the system for the bytes still available on a folder's disk, first climbing to a path that
 * exists because both system calls need one.
 */
#include "storage/free_space.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/statvfs.h>

#include <cerrno>
#endif

namespace kestrin::storage {
namespace {

namespace fs = std::filesystem;

// The folder itself, or the nearest one above it that exists.
fs::path nearest_existing(const fs::path& folder) {
    // Made absolute so that a relative path has parents to climb through. If that fails, the path
    // is used as given.
    std::error_code ec;
    fs::path candidate = fs::absolute(folder, ec);
    if (ec) candidate = folder;
    for (;;) {
        // The root has no relative part and is its own parent, so without the second test the loop
        // would not end there.
        if (fs::exists(candidate, ec) || !candidate.has_relative_path()) return candidate;
        candidate = candidate.parent_path();
    }
}

}  // namespace

IoExpected<std::uint64_t> free_space(const fs::path& folder) {
    const fs::path asked = nearest_existing(folder);
#ifdef _WIN32
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(asked.c_str(), &available, nullptr, nullptr)) {
        return io_failure(
            std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    }
    return static_cast<std::uint64_t>(available.QuadPart);
#else
    struct statvfs disk {};
    if (::statvfs(asked.c_str(), &disk) != 0) {
        return io_failure(std::error_code(errno, std::generic_category()));
    }
    // f_bavail counts blocks of f_frsize bytes; both are widened so the product is computed in 64
    // bits.
    return static_cast<std::uint64_t>(disk.f_bavail) * static_cast<std::uint64_t>(disk.f_frsize);
#endif
}

}  // namespace kestrin::storage
