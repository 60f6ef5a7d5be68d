#pragma once
// What the file system says about a file without reading a byte of it: enough
// to tell that a file is still the one that was hashed, untouched since then.
// A change of content moves the modification or the change time; replacing
// the file changes its identity; truncating or growing it, its size.

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "storage/byte_sink.h"

namespace kestrin::storage {

struct FileFacts {
    std::uint64_t size = 0;
    // Nanoseconds since 1970-01-01 UTC.
    std::int64_t modified_ns = 0;  // last write of the content (mtime, LastWriteTime)
    std::int64_t changed_ns = 0;   // last change of content or attributes (ctime, ChangeTime)
    // Which file this is: the device and inode, or the volume serial number
    // and the 128-bit file ID on Windows (high half 0 where IDs are 64 bits).
    std::uint64_t device = 0;
    std::uint64_t id_high = 0;
    std::uint64_t id_low = 0;

    bool operator==(const FileFacts&) const = default;
};

// The facts of the regular file at `path`, the entry itself: a link there is
// not followed but refused like a FIFO, a device or a socket (as
// Entry::own_file reads, file.h). A folder is an error (is_a_directory), like
// a missing file.
IoExpected<FileFacts> file_facts(const std::filesystem::path& path);

// Time stamps can be coarse (a scheduler tick, two seconds on FAT), so a
// change made just after the facts were taken could leave them all as they
// were. Facts are worth keeping only when the file's last change lies at least
// this long before the moment they were taken.
inline constexpr std::chrono::seconds FACTS_SETTLE_TIME{3};

// Whether facts taken at `taken_at` can vouch for the file later: its
// modification and change times lie at least FACTS_SETTLE_TIME before then
// (a time in the future never does).
bool facts_settled(const FileFacts& facts, std::chrono::system_clock::time_point taken_at);

}  // namespace kestrin::storage
