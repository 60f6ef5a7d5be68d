#pragma once
// Content-defined chunk boundaries: a gear rolling hash with normalised
// chunking. A boundary depends only on the bytes near it, so an insertion
// or a deletion moves the boundaries around it and leaves every later chunk
// as it was. The rule is part of the pack index format (docs/delta-index.md):
// the publisher and every launcher must cut the same bytes the same way.

#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrin::delta {

inline constexpr std::uint32_t MIN_CHUNK_BYTES = 16 * 1024;
inline constexpr std::uint32_t AVERAGE_CHUNK_BYTES = 64 * 1024;
inline constexpr std::uint32_t MAX_CHUNK_BYTES = 256 * 1024;

// The length of the chunk that starts at data[0]. `data` holds at least
// MAX_CHUNK_BYTES bytes, or everything left of the file (then the last chunk
// may be shorter than MIN_CHUNK_BYTES). Empty data gives 0.
std::size_t chunk_length(std::span<const std::uint8_t> data);

}  // namespace kestrin::delta
