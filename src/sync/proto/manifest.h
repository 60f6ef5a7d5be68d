#pragma once
// The content manifest: three Protocol Buffers messages (schema in
// manifest.proto) with a small codec of our own. Decoding is strict: a known
// field with the wrong wire type, field number 0, a key above 2^32-1, wire
// types 6 and 7, invalid UTF-8 and lengths past the end are errors; unknown
// fields are skipped, and so are the download sizes (added to the schema
// later) when they come as anything but a varint; the last occurrence of a
// field wins.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace kestrin::sync::proto {

struct DataPack {
    std::string name;                     // 1
    std::string pack_version;             // 2
    std::string checksum_blake3;          // 3
    std::uint64_t compressed_size = 0;    // 4
    std::uint64_t uncompressed_size = 0;  // 5
    // Bytes of the pack file as served; 0 when the publisher did not say.
    std::uint64_t download_size = 0;  // 6

    bool operator==(const DataPack&) const = default;
};

struct GameRelease {
    std::string platform;               // 1
    std::string version;                // 2
    std::string archive_path;           // 3
    std::string checksum_blake3;        // 4
    std::uint64_t compressed_size = 0;  // 5
    std::string executable;             // 6
    // Bytes of the archive file as served; 0 when the publisher did not say.
    std::uint64_t download_size = 0;  // 7
    // BLAKE3 of the client index beside the archive; empty when there is none.
    std::string client_index_blake3 = {};  // 8

    bool operator==(const GameRelease&) const = default;
};

struct Manifest {
    std::string version;                // 1
    std::uint64_t generated_at = 0;     // 2
    std::vector<DataPack> packs;        // 3
    std::vector<GameRelease> releases;  // 6

    bool operator==(const Manifest&) const = default;
};

// The most packs, and the most releases, a manifest may list. An empty entry
// takes two bytes on the wire and a hundred or more in memory, so the count,
// not the size of the input alone, bounds what decoding may allocate.
inline constexpr std::size_t MAX_MANIFEST_ENTRIES = 65536;

// More than MAX_MANIFEST_ENTRIES packs or releases is an error.
Expected<Manifest> decode_manifest(std::string_view bytes);

// Fields in ascending number order, defaults omitted.
Expected<std::string> encode_manifest(const Manifest& manifest);

}  // namespace kestrin::sync::proto
