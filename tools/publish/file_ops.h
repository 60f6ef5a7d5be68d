#pragma once
// File work the publisher needs: hashing and copying with progress, hard
// links, durable writes. POSIX only; the operator tools run on Linux hosts.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kestrin::tools {

// Called with the bytes handled so far after each chunk.
using ByteProgress = std::function<void(std::uint64_t done)>;

struct HashedFile {
    std::string blake3_hex;
    std::uint64_t size = 0;
};

// The BLAKE3 digest and size of the file, read as a stream.
Expected<HashedFile> hash_file(const std::filesystem::path& path,
                               const ByteProgress& progress = {});

// Copies `from` to `to` (created or truncated), hashing the bytes written and
// flushing them to the disk before returning.
Expected<HashedFile> copy_and_hash(const std::filesystem::path& from,
                                   const std::filesystem::path& to,
                                   const ByteProgress& progress = {});

// Writes the bytes and flushes them to the disk.
Status write_durably(const std::filesystem::path& path, std::string_view bytes);

// Flushes a folder's entries (new names, renames) to the disk; errors ignored.
void sync_folder(const std::filesystem::path& folder);

// The number of names the file has (hard links).
std::uint64_t link_count(const std::filesystem::path& path);

}  // namespace kestrin::tools
