#pragma once
// The pack index, data/{name}.idx beside each published pack: the pack's
// content-defined chunks (offset, length, BLAKE3) and the size and BLAKE3 of
// the whole pack it describes. The byte format is docs/delta-index.md.
// Parsing is strict and bounded: anything that is not exactly an index of
// this version, cut by this launcher's chunking rule, is an error.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "storage/blake3.h"

namespace kestrin::delta {

inline constexpr std::string_view INDEX_SUFFIX = ".idx";
inline constexpr std::uint32_t INDEX_FORMAT_VERSION = 1;
inline constexpr std::size_t INDEX_HEADER_BYTES = 72;
inline constexpr std::size_t INDEX_ENTRY_BYTES = 36;

// The largest index a launcher reads and keeps in memory (about 466,000
// chunks: a pack of some 28 GiB at the average chunk size). A larger pack is
// downloaded whole.
inline constexpr std::size_t MAX_INDEX_BYTES = 16 * 1024 * 1024;

struct IndexChunk {
    std::uint64_t offset = 0;  // the sum of the lengths before it
    std::uint32_t length = 0;
    storage::Blake3Digest digest{};

    bool operator==(const IndexChunk&) const = default;
};

struct PackIndex {
    std::uint64_t pack_size = 0;
    storage::Blake3Digest pack_digest{};
    std::vector<IndexChunk> chunks;

    bool operator==(const PackIndex&) const = default;
};

std::string encode_index(const PackIndex& index);

// Errors say what is wrong with the bytes ("the index is shorter than its header", ...).
Expected<PackIndex> parse_index(std::string_view bytes);

// The index of a file, cut and hashed in one streaming pass.
Expected<PackIndex> index_file(const std::filesystem::path& path);

}  // namespace kestrin::delta
