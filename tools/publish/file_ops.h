#pragma once
// File work the publisher needs beyond the storage layer: copying with a
// digest of what was written, and counting hard links. POSIX only; the
// operator tools run on Linux hosts.

#include <cstdint>
#include <filesystem>

#include "platform/error.h"
#include "storage/blake3.h"

namespace kestrin::tools {

// Copies `from` to `to` (created or truncated), hashing the bytes written and
// flushing them to the disk before returning.
Expected<storage::FileDigest> copy_and_hash(const std::filesystem::path& from,
                                            const std::filesystem::path& to,
                                            const storage::ByteProgress& progress = {});

// The number of names the file has (hard links).
std::uint64_t link_count(const std::filesystem::path& path);

}  // namespace kestrin::tools
