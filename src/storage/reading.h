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

namespace kestrin::storage {

// Hands each chunk of the file to `consume` in order; stops at the first
// failure, which is returned as it is.
Status read_chunks(const std::filesystem::path& path,
                   const std::function<Status(std::span<const char>)>& consume);

// The file's bytes. A folder, a missing file or a file larger than
// `max_bytes` fails.
Expected<std::string> read_file(
    const std::filesystem::path& path,
    std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max());

}  // namespace kestrin::storage
