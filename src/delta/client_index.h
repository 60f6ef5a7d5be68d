#pragma once
// The client index, {archive_path}.cidx beside each published client archive,
// and its chunk file {archive_path}.chunks: every file and folder of the
// unpacked client (portable '/'-separated path, size, executable bit, BLAKE3)
// and the content-defined chunks each file is made of, every distinct chunk
// compressed on its own in the chunk file and fetched from it by byte range.
// The byte format is docs/client-index.md. Parsing is strict and bounded:
// anything that is not exactly an index of this version, cut by this
// launcher's chunking rule, with names the extractor would accept, is an error.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "storage/blake3.h"

namespace kestrin::delta {

inline constexpr std::string_view CLIENT_INDEX_SUFFIX = ".cidx";
inline constexpr std::string_view CLIENT_CHUNKS_SUFFIX = ".chunks";
inline constexpr std::uint32_t CLIENT_INDEX_FORMAT_VERSION = 1;
inline constexpr std::size_t CLIENT_INDEX_HEADER_BYTES = 72;
inline constexpr std::size_t CLIENT_CHUNK_ENTRY_BYTES = 40;

// The largest index a launcher reads and keeps in memory: some 1.6 million
// chunks, a client of about 100 GiB at the average chunk size.
inline constexpr std::size_t MAX_CLIENT_INDEX_BYTES = 64 * 1024 * 1024;
// What a real client holds, with room to spare: an index beyond any of these
// is refused (the launcher then downloads the whole archive), since its cost
// in memory, folders and disk grows with what it claims, not with its bytes.
inline constexpr std::size_t MAX_CLIENT_ENTRIES = 262'144;       // files and folders
inline constexpr std::size_t MAX_CLIENT_CHUNKS = 524'288;        // 32 GiB at the average chunk
inline constexpr std::uint64_t MAX_CLIENT_BYTES = 128ULL << 30;  // every file's size, added up
// The longest path inside the client, in bytes of UTF-8.
inline constexpr std::size_t MAX_CLIENT_PATH_BYTES = 1024;
// A stored (compressed) chunk is never longer than this: zstd's bound for a
// chunk of the largest size, rounded up.
inline constexpr std::uint32_t MAX_STORED_CHUNK_BYTES = 256 * 1024 + 2048;

struct ClientChunk {
    std::uint32_t length = 0;         // of the chunk itself
    std::uint32_t stored_length = 0;  // of its compressed form in the chunk file
    std::uint64_t stored_offset = 0;  // the sum of the stored lengths before it
    storage::Blake3Digest digest{};   // of the chunk itself

    bool operator==(const ClientChunk&) const = default;
};

struct ClientEntry {
    enum class Kind : std::uint8_t { Folder = 0, File = 1, ExecutableFile = 2 };
    std::string path;  // '/'-separated, every part a portable name
    Kind kind = Kind::File;
    std::uint64_t size = 0;                  // files only
    storage::Blake3Digest digest{};          // files only
    std::vector<std::uint32_t> chunks = {};  // files only: numbers in ClientIndex::chunks, in order

    bool is_file() const { return kind != Kind::Folder; }
    bool operator==(const ClientEntry&) const = default;
};

struct ClientIndex {
    // The BLAKE3 of the archive this index describes (the manifest's checksum_blake3).
    storage::Blake3Digest archive_digest{};
    std::uint64_t chunk_file_size = 0;
    std::vector<ClientChunk> chunks;   // each distinct chunk once, in chunk-file order
    std::vector<ClientEntry> entries;  // in ascending byte order of their paths

    bool operator==(const ClientIndex&) const = default;
};

// Fills in the stored offsets and the chunk file's size from the stored
// lengths, then writes the bytes.
std::string encode_client_index(ClientIndex index);

// Why an index is beyond the bounds above, or nothing.
std::optional<std::string> client_index_bound_problem(std::uint64_t entries, std::uint64_t chunks,
                                                      std::uint64_t client_bytes);

// Errors say what is wrong with the bytes ("entry 3 has the path 'a/../b', …").
Expected<ClientIndex> parse_client_index(std::string_view bytes);

// Why `path` cannot name an entry of a client index, or nothing: empty, longer
// than MAX_CLIENT_PATH_BYTES, or with a part that is not a portable name.
std::optional<std::string> client_path_problem(std::string_view path);

// What a chunk's stored bytes in the chunk file come to: the one check the
// launcher and the publisher's verify both make of a stored chunk.
struct StoredChunkCheck {
    enum class Fault { None, NoContext, NotZstd, WrongLength, WrongDigest };
    Fault fault = Fault::None;
    std::size_t length = 0;       // what the bytes unpacked to (WrongLength)
    const char* zstd_error = "";  // zstd's reason (NotZstd)
};

// Unpacks stored chunks (zstd, one frame each) into `plain` and checks the
// result against the index: its length and its BLAKE3. Keeps one zstd context.
class StoredChunkUnpacker {
  public:
    StoredChunkUnpacker();
    ~StoredChunkUnpacker();
    StoredChunkUnpacker(const StoredChunkUnpacker&) = delete;
    StoredChunkUnpacker& operator=(const StoredChunkUnpacker&) = delete;

    StoredChunkCheck unpack(const ClientChunk& chunk, std::span<const char> stored,
                            std::span<char> plain);

  private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace kestrin::delta
