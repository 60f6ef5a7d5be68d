#pragma once
// Cutting a whole file into content-defined chunks as a stream: one fixed
// buffer of CHUNK_READ_BUFFER_BYTES, whatever the file's size.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "platform/error.h"
#include "storage/blake3.h"

namespace kestrin::delta {

inline constexpr std::size_t CHUNK_READ_BUFFER_BYTES = 1024 * 1024;

struct FileChunk {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    storage::Blake3Digest digest{};
    // The chunk's bytes, valid only while the visitor runs.
    std::span<const std::uint8_t> bytes = {};
};

// Called for each chunk in file order; an error stops the walk and is returned.
using ChunkVisitor = std::function<Status(const FileChunk&)>;

// What a walk over the file saw: its size and, when asked for, the digest of all of it.
struct ChunkedFile {
    std::uint64_t size = 0;
    storage::Blake3Digest digest{};
};

enum class WholeDigest { skip, compute };

// Cuts the file by the chunking rule, hashing each chunk (and the whole file
// when asked). Errors say "reading {path}: …" or are the visitor's own.
Expected<ChunkedFile> chunk_file(const std::filesystem::path& path, const ChunkVisitor& visit,
                                 WholeDigest whole_digest = WholeDigest::skip);

}  // namespace kestrin::delta
