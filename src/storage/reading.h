#pragma once
// Reading files front to back through one fixed buffer, so memory stays
// bounded whatever a file's size. Errors say "reading {path}: {system text}".

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <span>
#include <string>

#include "platform/error.h"
#include "storage/file.h"

namespace kestrin::storage {

// The buffer of a streaming read: large enough that hashing runs at the
// disk's pace, small enough to ignore.
inline constexpr std::size_t READ_CHUNK_SIZE = std::size_t{1} << 20;

// Hands each chunk of the file to `consume` in order; stops at the first
// failure, which is returned as it is. `entry` says what may stand at the
// path (file.h).
Status read_chunks(const std::filesystem::path& path,
                   const std::function<Status(std::span<const char>)>& consume,
                   Entry entry = Entry::any);

// The same from the current position of an open file, through the caller's
// buffer (so a worker can keep one for all its files); `path` names the file
// in messages.
Status read_chunks(File& file, const std::filesystem::path& path, std::span<char> buffer,
                   const std::function<Status(std::span<const char>)>& consume);

// The file's bytes. A folder, a missing file or a file larger than
// `max_bytes` fails, as does what `entry` refuses (file.h).
Expected<std::string> read_file(const std::filesystem::path& path,
                                std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max(),
                                Entry entry = Entry::any);

}  // namespace kestrin::storage
