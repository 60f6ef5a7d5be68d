/*
 * Writes and reads the binary client index, and unpacks the stored chunks it describes. The layout
 * is a fixed header, the chunk table, then the entries, whose files name chunks by their position
 * in that table. The parser reads in that same order, because an entry can be checked only against
 * a complete table, and it compares counts with the bytes left since FieldReader checks no bounds
 * itself. Stored offsets are not in the format: writer and parser both derive them by adding up
 * stored lengths. Unpacking takes one parsed chunk at a time and tests the result against its
 * length and digest.
 */
#include "delta/client_index.h"

#include <zstd.h>

#include <unordered_set>

#include "delta/byte_fields.h"
#include "delta/chunker.h"
#include "platform/portable_names.h"

namespace kestrin::delta {
namespace {

using detail::FieldReader;
using detail::put_digest;
using detail::put_le;

constexpr std::string_view MAGIC = "KESTRCLI";
// Magic 8, version 4, three chunk sizes 12, archive digest 32, chunk file size 8 and two counts of
// 4: 72 bytes. A field added to the encoder or the parser must be added here too.
static_assert(MAGIC.size() + 4 + 3 * 4 + 32 + 8 + 4 + 4 == CLIENT_INDEX_HEADER_BYTES);
static_assert(4 + 4 + 32 == CLIENT_CHUNK_ENTRY_BYTES);

// The fixed part of an entry: path length (2) and kind (1); a file adds its
// size (8), digest (32) and chunk count (4).
constexpr std::size_t ENTRY_FIXED_BYTES = 2 + 1;
constexpr std::size_t FILE_FIXED_BYTES = 8 + 32 + 4;

std::string shown(std::string_view path) {
    return "'" + platform::name_for_message(path) + "'";
}

// Reads one entry; `index.chunks` is complete.
Expected<ClientEntry> read_entry(FieldReader& reader, const ClientIndex& index,
                                 std::size_t number) {
    const std::string which = "entry " + std::to_string(number);
    if (reader.remaining() < ENTRY_FIXED_BYTES) return fail(which + " is cut short");
    const std::size_t path_length = reader.le(2);
    // The extra 1 is the kind byte, so this one check covers both the path and the kind read after
    // it.
    if (reader.remaining() < path_length + 1) return fail(which + " is cut short");
    ClientEntry entry;
    entry.path = std::string(reader.take(path_length));
    if (auto problem = client_path_problem(entry.path)) {
        return fail(which + " has the path " + shown(entry.path) + ", which " + *problem);
    }
    const auto kind = reader.le(1);
    // Checked while still a number, so the cast below cannot yield a kind beyond ExecutableFile.
    if (kind > static_cast<std::uint8_t>(ClientEntry::Kind::ExecutableFile)) {
        return fail(which + " has the unknown kind " + std::to_string(kind));
    }
    entry.kind = static_cast<ClientEntry::Kind>(kind);
    // Anything but a file ends at its kind byte, as in encode_client_index; the next bytes belong
    // to the next entry.
    if (!entry.is_file()) return entry;

    if (reader.remaining() < FILE_FIXED_BYTES) return fail(which + " is cut short");
    entry.size = reader.le(8);
    entry.digest = reader.digest();
    const std::uint64_t count = reader.le(4);
    // Checked before anything is allocated: the numbers must be there.
    if (count > reader.remaining() / 4) return fail(which + " is cut short");
    entry.chunks.reserve(static_cast<std::size_t>(count));
    std::uint64_t total = 0;
    // The count check above covers every read in this loop: with 10 bytes left, at most 2 chunk
    // numbers are accepted.
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto chunk = static_cast<std::uint32_t>(reader.le(4));
        if (chunk >= index.chunks.size()) {
            return fail(which + " names chunk " + std::to_string(chunk) + ", which is not listed");
        }
        // Cut by the rule, only a file's last chunk may be short.
        const std::uint32_t length = index.chunks[chunk].length;
        // Lengths 20000 then 9000 pass, 9000 then 20000 fail, as 9000 is below 16384. A file of
        // one chunk may have any length the table allows.
        if (i + 1 < count && length < MIN_CHUNK_BYTES) {
            return fail(which + " has a short chunk before its last");
        }
        total += length;  // at most 2^32 chunks of 256 KiB: no overflow
        entry.chunks.push_back(chunk);
    }
    // A file with no chunks must therefore have size 0, and the size can be relied on as the sum
    // of its chunks.
    if (total != entry.size) {
        return fail(which + " (" + shown(entry.path) + ") has chunks of " + std::to_string(total) +
                    " bytes for a size of " + std::to_string(entry.size));
    }
    return entry;
}

}  // namespace

// Gives the first limit exceeded, worded to follow a caller's own opening, or nullopt; a value
// equal to its limit passes. A caller that does not know a number yet passes 0 for it, as the
// parser does.
std::optional<std::string> client_index_bound_problem(std::uint64_t entries, std::uint64_t chunks,
                                                      std::uint64_t client_bytes) {
    if (entries > MAX_CLIENT_ENTRIES) {
        return "it lists " + std::to_string(entries) + " files and folders, more than the " +
               std::to_string(MAX_CLIENT_ENTRIES) + " a client may hold";
    }
    if (chunks > MAX_CLIENT_CHUNKS) {
        return "it lists " + std::to_string(chunks) + " chunks, more than the " +
               std::to_string(MAX_CLIENT_CHUNKS) + " a client may hold";
    }
    if (client_bytes > MAX_CLIENT_BYTES) {
        return "its files add up to more than the " + std::to_string(MAX_CLIENT_BYTES >> 30) +
               " GiB a client may hold";
    }
    return std::nullopt;
}

// The answer continues a sentence such as "has the path 'x', which ...". Each part between slashes
// is judged alone; a leading, trailing or doubled slash produces an empty part, which goes through
// the same name check.
std::optional<std::string> client_path_problem(std::string_view path) {
    if (path.empty()) return "is empty";
    if (path.size() > MAX_CLIENT_PATH_BYTES) {
        return "is longer than " + std::to_string(MAX_CLIENT_PATH_BYTES) + " bytes";
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        // For the last part slash is npos, and the huge count that results makes substr stop at
        // the end. "data/a.pak" gives "data", then from 5 "a.pak".
        const std::string_view part = path.substr(start, slash - start);
        if (auto problem = platform::portable_name_problem(part)) {
            return "has a part that is not a portable name (" + *problem + ")";
        }
        if (slash == std::string_view::npos) return std::nullopt;
        start = slash + 1;
    }
}

// Works on its own copy, so the offsets and chunk file size it fills in replace whatever the
// caller had there. It checks nothing: entries must already be in strict path order and within the
// bounds, or parse_client_index refuses the output.
std::string encode_client_index(ClientIndex index) {
    std::uint64_t offset = 0;
    // Stored chunks lie back to back in table order: stored lengths 100, 50 and 70 give offsets 0,
    // 100 and 150 and a file size of 220.
    for (ClientChunk& chunk : index.chunks) {
        chunk.stored_offset = offset;
        offset += chunk.stored_length;
    }
    index.chunk_file_size = offset;

    std::string out;
    out.reserve(CLIENT_INDEX_HEADER_BYTES + index.chunks.size() * CLIENT_CHUNK_ENTRY_BYTES);
    out += MAGIC;
    put_le(out, CLIENT_INDEX_FORMAT_VERSION, 4);
    put_le(out, MIN_CHUNK_BYTES, 4);
    put_le(out, AVERAGE_CHUNK_BYTES, 4);
    put_le(out, MAX_CHUNK_BYTES, 4);
    put_digest(out, index.archive_digest);
    put_le(out, index.chunk_file_size, 8);
    put_le(out, index.chunks.size(), 4);
    put_le(out, index.entries.size(), 4);
    for (const ClientChunk& chunk : index.chunks) {
        put_le(out, chunk.length, 4);
        put_le(out, chunk.stored_length, 4);
        put_digest(out, chunk.digest);
    }
    for (const ClientEntry& entry : index.entries) {
        // Field order and widths must match read_entry; the length takes two bytes, so a path must
        // stay under 65536 bytes.
        put_le(out, entry.path.size(), 2);
        out += entry.path;
        put_le(out, static_cast<std::uint8_t>(entry.kind), 1);
        if (!entry.is_file()) continue;
        put_le(out, entry.size, 8);
        put_digest(out, entry.digest);
        put_le(out, entry.chunks.size(), 4);
        for (const std::uint32_t chunk : entry.chunks) put_le(out, chunk, 4);
    }
    return out;
}

Expected<ClientIndex> parse_client_index(std::string_view bytes) {
    if (bytes.size() > MAX_CLIENT_INDEX_BYTES) {
        return fail("the client index is larger than " + std::to_string(MAX_CLIENT_INDEX_BYTES) +
                    " bytes");
    }
    // Covers all the reads up to and including the two counts, which therefore need no checks of
    // their own.
    if (bytes.size() < CLIENT_INDEX_HEADER_BYTES) {
        return fail("the client index is shorter than its header");
    }
    FieldReader reader(bytes);
    if (reader.take(MAGIC.size()) != MAGIC) return fail("not a client index (wrong magic)");
    if (const auto version = reader.le(4); version != CLIENT_INDEX_FORMAT_VERSION) {
        return fail("client index format version " + std::to_string(version) + " is not supported");
    }
    const auto min = reader.le(4);
    const auto average = reader.le(4);
    const auto max = reader.le(4);
    if (min != MIN_CHUNK_BYTES || average != AVERAGE_CHUNK_BYTES || max != MAX_CHUNK_BYTES) {
        return fail("the client index was cut with another chunking rule (" + std::to_string(min) +
                    "/" + std::to_string(average) + "/" + std::to_string(max) + ")");
    }
    ClientIndex index;
    index.archive_digest = reader.digest();
    index.chunk_file_size = reader.le(8);
    const std::uint64_t chunk_count = reader.le(4);
    const std::uint64_t entry_count = reader.le(4);
    // The total size is known only once entries are read, so 0 stands in here and the loop below
    // checks the running sum.
    if (auto problem = client_index_bound_problem(entry_count, chunk_count, 0)) {
        return fail("the client index is beyond what a client holds: " + *problem);
    }
    // Both counts are checked against the bytes present before anything is allocated.
    if (chunk_count > reader.remaining() / CLIENT_CHUNK_ENTRY_BYTES) {
        return fail("the client index announces " + std::to_string(chunk_count) +
                    " chunks but is shorter");
    }
    // The check before keeps this subtraction from wrapping. The smallest entry takes 4 bytes, as
    // its path cannot be empty: with 100 bytes left and one chunk of 40, at most 15 entries fit.
    if (entry_count >
        (reader.remaining() - chunk_count * CLIENT_CHUNK_ENTRY_BYTES) / (ENTRY_FIXED_BYTES + 1)) {
        return fail("the client index announces " + std::to_string(entry_count) +
                    " entries but is shorter");
    }

    index.chunks.reserve(static_cast<std::size_t>(chunk_count));
    std::uint64_t stored = 0;
    for (std::uint64_t i = 0; i < chunk_count; ++i) {
        ClientChunk chunk;
        chunk.length = static_cast<std::uint32_t>(reader.le(4));
        chunk.stored_length = static_cast<std::uint32_t>(reader.le(4));
        chunk.digest = reader.digest();
        chunk.stored_offset = stored;
        // A length below MIN_CHUNK_BYTES passes here, since the chunk may be the last of a file;
        // read_entry judges that by its position.
        if (chunk.length == 0 || chunk.length > MAX_CHUNK_BYTES) {
            return fail("chunk " + std::to_string(i) + " has a length of " +
                        std::to_string(chunk.length) + " bytes, outside the chunking rule");
        }
        if (chunk.stored_length == 0 || chunk.stored_length > MAX_STORED_CHUNK_BYTES) {
            return fail("chunk " + std::to_string(i) + " has a stored length of " +
                        std::to_string(chunk.stored_length) + " bytes");
        }
        stored += chunk.stored_length;
        index.chunks.push_back(chunk);
    }
    // The sum cannot wrap: fewer than 2^32 chunks, each with a 32-bit stored length.
    if (stored != index.chunk_file_size) {
        return fail("the stored chunks add up to " + std::to_string(stored) +
                    " bytes, not the chunk file's " + std::to_string(index.chunk_file_size));
    }

    index.entries.reserve(static_cast<std::size_t>(entry_count));
    std::unordered_set<std::string_view> files;
    std::uint64_t client_bytes = 0;
    for (std::uint64_t i = 0; i < entry_count; ++i) {
        auto entry = read_entry(reader, index, static_cast<std::size_t>(i));
        if (!entry) return std::unexpected(entry.error());
        // Strictly rising order lets a comparison with the previous entry alone catch repeated
        // paths as well.
        if (!index.entries.empty() && !(index.entries.back().path < entry->path)) {
            return fail("entry " + std::to_string(i) + " (" + shown(entry->path) +
                        ") is out of order or repeated");
        }
        client_bytes += entry->size;  // its chunks' lengths: far below 2^64 in all
        if (auto problem = client_index_bound_problem(0, 0, client_bytes)) {
            return fail("the client index is beyond what a client holds: " + *problem);
        }
        index.entries.push_back(std::move(*entry));
    }
    if (reader.remaining() != 0) return fail("the client index has bytes after its last entry");

    // A file cannot also be a folder that other entries lie in. Checked once
    // the list is complete: the views point into it.
    for (const ClientEntry& entry : index.entries) {
        if (entry.is_file()) files.insert(entry.path);
    }
    for (const ClientEntry& entry : index.entries) {
        const std::string_view path = entry.path;
        // For "a/b/c" this looks up "a" and "a/b", never the path itself. Looking at the
        // neighbouring entry would not do: "a-b" sorts between "a" and "a/c", because '-' comes
        // before '/'.
        for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
             slash = path.find('/', slash + 1)) {
            if (files.contains(path.substr(0, slash))) {
                return fail("the entry " + shown(path) + " lies inside the file " +
                            shown(path.substr(0, slash)));
            }
        }
    }
    return index;
}

// Owns the zstd context, which is null when zstd could not create it; unpack reports that, and
// ZSTD_freeDCtx accepts null.
struct StoredChunkUnpacker::Context {
    ZSTD_DCtx* zstd = ZSTD_createDCtx();
    ~Context() { ZSTD_freeDCtx(zstd); }
};

StoredChunkUnpacker::StoredChunkUnpacker() : context_(std::make_unique<Context>()) {}
// Defined here because unique_ptr needs the complete Context to delete it.
StoredChunkUnpacker::~StoredChunkUnpacker() = default;

// Reuses one context across calls, so an unpacker must not run in two threads at once. `plain`
// needs room for chunk.length bytes, or zstd's own error comes back as NotZstd. After a fault its
// contents must not be used.
StoredChunkCheck StoredChunkUnpacker::unpack(const ClientChunk& chunk, std::span<const char> stored,
                                             std::span<char> plain) {
    using Fault = StoredChunkCheck::Fault;
    if (context_->zstd == nullptr) return {.fault = Fault::NoContext};
    const std::size_t length = ZSTD_decompressDCtx(context_->zstd, plain.data(), plain.size(),
                                                   stored.data(), stored.size());
    if (ZSTD_isError(length))
        return {.fault = Fault::NotZstd, .zstd_error = ZSTD_getErrorName(length)};
    // Compared before hashing, so a wrong size is reported as such and not as a wrong digest.
    if (length != chunk.length) return {.fault = Fault::WrongLength, .length = length};
    if (storage::blake3_digest(plain.data(), length) != chunk.digest) {
        return {.fault = Fault::WrongDigest, .length = length};
    }
    return {.length = length};
}

}  // namespace kestrin::delta
