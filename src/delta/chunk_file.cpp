/*
 * Walks a file front to back through one buffer, cuts it with chunk_length, hashes each chunk and
 * hands it to the visitor. Unread bytes slide to the front before a refill, so a chunk lies in one
 * piece. A failed read or a visitor error ends the walk without a result.
 */
#include "delta/chunk_file.h"

#include <cstring>
#include <vector>

#include "delta/chunker.h"
#include "platform/paths.h"
#include "storage/file.h"

namespace kestrin::delta {

// A refill starts with less than MAX_CHUNK_BYTES unread, so after the move more than 768 KiB of
// the 1 MiB is free. With no room the read would ask for 0 bytes, and getting 0 would pass for the
// end of the file.
static_assert(CHUNK_READ_BUFFER_BYTES >= 2 * MAX_CHUNK_BYTES);

Expected<ChunkedFile> chunk_file(const std::filesystem::path& path, const ChunkVisitor& visit,
                                 WholeDigest whole_digest) {
    const auto read_error = [&](std::error_code code) {
        return fail("reading " + platform::path_display(path) + ": " + system_error_text(code));
    };
    auto input = storage::File::open_read(path);
    if (!input) return read_error(input.error());

    std::vector<std::uint8_t> buffer(CHUNK_READ_BUFFER_BYTES);
    std::size_t start = 0;  // the next chunk's first byte in the buffer
    std::size_t filled = 0;
    bool at_end = false;
    storage::Blake3Hasher whole;
    ChunkedFile result;
    for (;;) {
        // A boundary needs MAX_CHUNK_BYTES ahead, or the end of the file.
        while (!at_end && filled - start < MAX_CHUNK_BYTES) {
            if (start > 0) {
                std::memmove(buffer.data(), buffer.data() + start, filled - start);
                filled -= start;
                start = 0;
            }
            auto got = input->read(std::span<char>(reinterpret_cast<char*>(buffer.data()) + filled,
                                                   buffer.size() - filled));
            if (!got) return read_error(got.error());
            // A short read just goes round again; 0 bytes is the end.
            if (*got == 0) at_end = true;
            filled += *got;
        }
        const std::span<const std::uint8_t> ahead(buffer.data() + start, filled - start);
        const std::size_t length = chunk_length(ahead);
        // Zero means nothing is left, so an empty file visits no chunk.
        if (length == 0) break;
        FileChunk chunk;
        chunk.offset = result.size;
        chunk.length = static_cast<std::uint32_t>(length);
        chunk.digest = storage::blake3_digest(ahead.data(), length);
        chunk.bytes = ahead.first(length);
        if (whole_digest == WholeDigest::compute) whole.update(ahead.data(), length);
        if (auto visited = visit(chunk); !visited) return std::unexpected(visited.error());
        result.size += length;
        start += length;
    }
    if (whole_digest == WholeDigest::compute) result.digest = whole.finalize();
    return result;
}

}  // namespace kestrin::delta
