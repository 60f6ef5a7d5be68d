/*
 * Turns a pack index into bytes and back, and builds one from a file on disk. The writer and the
 * parser walk the same fixed-width fields in the same order, so a change to one needs the same
 * change in the other. Chunk offsets are not stored: the parser rebuilds them as a running sum of
 * the lengths and holds the final sum against the pack size.
 */
#include "delta/pack_index.h"

#include "delta/byte_fields.h"
#include "delta/chunk_file.h"
#include "delta/chunker.h"

namespace kestrin::delta {
namespace {

constexpr std::string_view MAGIC = "KESTRIDX";
// Magic, version, three chunking sizes, pack size, pack digest and chunk count: 8 + 4 + 12 + 8 +
// 32 + 8 = 72. The sum has to follow what encode_index() writes, since the parser takes the
// entries to start at that byte.
static_assert(MAGIC.size() + 4 + 3 * 4 + 8 + 32 + 8 == INDEX_HEADER_BYTES);
static_assert(4 + 32 == INDEX_ENTRY_BYTES);

using detail::FieldReader;
using detail::put_digest;
using detail::put_le;

}  // namespace

std::string encode_index(const PackIndex& index) {
    std::string out;
    out.reserve(INDEX_HEADER_BYTES + index.chunks.size() * INDEX_ENTRY_BYTES);
    out += MAGIC;
    put_le(out, INDEX_FORMAT_VERSION, 4);
    put_le(out, MIN_CHUNK_BYTES, 4);
    put_le(out, AVERAGE_CHUNK_BYTES, 4);
    put_le(out, MAX_CHUNK_BYTES, 4);
    put_le(out, index.pack_size, 8);
    put_digest(out, index.pack_digest);
    put_le(out, index.chunks.size(), 8);
    for (const IndexChunk& chunk : index.chunks) {
        put_le(out, chunk.length, 4);
        put_digest(out, chunk.digest);
    }
    return out;
}

Expected<PackIndex> parse_index(std::string_view bytes) {
    if (bytes.size() > MAX_INDEX_BYTES) {
        return fail("the index is larger than " + std::to_string(MAX_INDEX_BYTES) + " bytes");
    }
    if (bytes.size() < INDEX_HEADER_BYTES) return fail("the index is shorter than its header");
    FieldReader reader(bytes);
    if (reader.take(MAGIC.size()) != MAGIC) return fail("not a pack index (wrong magic)");
    if (const auto version = reader.le(4); version != INDEX_FORMAT_VERSION) {
        return fail("index format version " + std::to_string(version) + " is not supported");
    }
    const auto min = reader.le(4);
    const auto average = reader.le(4);
    const auto max = reader.le(4);
    if (min != MIN_CHUNK_BYTES || average != AVERAGE_CHUNK_BYTES || max != MAX_CHUNK_BYTES) {
        return fail("the index was cut with another chunking rule (" + std::to_string(min) + "/" +
                    std::to_string(average) + "/" + std::to_string(max) + ")");
    }
    PackIndex index;
    index.pack_size = reader.le(8);
    index.pack_digest = reader.digest();
    const std::uint64_t count = reader.le(8);
    // With 100 bytes of entries, 100 / 36 allows a count of at most 2, and 2 * 36 = 72 still
    // differs from 100, so leftover bytes are refused. The division is tested first because a huge
    // count could wrap the multiplication round to a matching value.
    const std::size_t entry_bytes = bytes.size() - INDEX_HEADER_BYTES;
    // Checked before anything is allocated: the count must match the bytes present.
    if (count > entry_bytes / INDEX_ENTRY_BYTES || entry_bytes != count * INDEX_ENTRY_BYTES) {
        return fail("the index announces " + std::to_string(count) + " chunks but holds " +
                    std::to_string(entry_bytes) + " bytes of entries");
    }
    index.chunks.reserve(static_cast<std::size_t>(count));
    std::uint64_t offset = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        IndexChunk chunk;
        chunk.offset = offset;
        chunk.length = static_cast<std::uint32_t>(reader.le(4));
        chunk.digest = reader.digest();
        // Only the last chunk may be shorter than the minimum, as it is whatever the pack had
        // left.
        const bool last = i + 1 == count;
        if (chunk.length == 0 || chunk.length > MAX_CHUNK_BYTES ||
            (!last && chunk.length < MIN_CHUNK_BYTES)) {
            return fail("chunk " + std::to_string(i) + " has a length of " +
                        std::to_string(chunk.length) + " bytes, outside the chunking rule");
        }
        offset += chunk.length;  // at most 466,000 chunks of 256 KiB: no overflow
        index.chunks.push_back(chunk);
    }
    // An index without chunks passes only with a pack size of 0.
    if (offset != index.pack_size) {
        return fail("the chunks add up to " + std::to_string(offset) + " bytes, not the pack's " +
                    std::to_string(index.pack_size));
    }
    return index;
}

Expected<PackIndex> index_file(const std::filesystem::path& path) {
    PackIndex index;
    auto chunked = chunk_file(
        path,
        [&](const FileChunk& chunk) -> Status {
            index.chunks.push_back({chunk.offset, chunk.length, chunk.digest});
            return {};
        },
        WholeDigest::compute);
    // A failure part way drops the chunks gathered so far, so no partial index is returned.
    if (!chunked) return std::unexpected(chunked.error());
    index.pack_size = chunked->size;
    index.pack_digest = chunked->digest;
    return index;
}

}  // namespace kestrin::delta
