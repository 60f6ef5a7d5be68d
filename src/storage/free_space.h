#pragma once
// How much more a folder's disk can take, asked of the system before a large
// write so that a full disk is found before the first byte rather than after
// the last. statvfs on Linux, GetDiskFreeSpaceExW on Windows.

#include <cstdint>
#include <filesystem>

#include "storage/byte_sink.h"

namespace kestrin::storage {

// The bytes this process may still write on the disk that holds `folder`
// (quotas and the space reserved for the administrator already taken off).
// The folder need not exist yet: the nearest existing folder above it is
// asked, since that is the disk it will be made on.
IoExpected<std::uint64_t> free_space(const std::filesystem::path& folder);

}  // namespace kestrin::storage
