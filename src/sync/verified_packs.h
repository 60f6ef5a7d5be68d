#pragma once
// The record of verified packs: for each pack last found intact (by its
// digest, or downloaded and checked on the way), what the file system said
// about its file, so that a later start can trust a pack whose facts still
// all hold without reading it. It also holds when every pack was last
// hashed. It is a cache: a record that is missing, unreadable or not
// understood only means that every pack is hashed, as without one.
//
// The file, `verified-packs.txt` in the data folder (config::DataFolder), is text:
//
//   kestrin verified packs 1
//   full-check {unix seconds}                       (absent: never)
//   rotation {name}                                 (absent: none yet)
//   {size} {mtime ns} {ctime ns} {device} {id high} {id low} {blake3 hex} {name}
//
// one pack a line, names unique and last on their line, every line ending in
// "\n". Numbers are decimal without leading zeros (the times may be
// negative); anything else makes the whole record unreadable. A record
// written before rotations existed has no rotation line and reads as before.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "storage/file_facts.h"

namespace kestrin::sync {

// Every pack is hashed again when the last full check is this old, so that
// damage that leaves a file's facts as they were is still found.
inline constexpr std::chrono::days FULL_CHECK_INTERVAL{14};

struct VerifiedPack {
    std::string blake3_hex;
    storage::FileFacts facts;
    bool operator==(const VerifiedPack&) const = default;
};

// A start that trusts packs by their facts still hashes the next ones in a
// rotation through the packs in name order, this many bytes of them (by
// their recorded sizes; at least one pack): damage that leaves a file's facts
// as they were is then found within a few starts, not only by the full check.
inline constexpr std::uint64_t ROTATION_BYTES_PER_START = std::uint64_t{512} << 20;
// Within this time after a full check every pack has just been read: no turn.
inline constexpr std::chrono::hours ROTATION_AFTER_FULL_CHECK{24};

struct VerifiedPacks {
    // When every pack was last hashed, in seconds since 1970 (UTC).
    std::optional<std::int64_t> full_check;
    // The last pack hashed in the rotation; the next start goes on after it.
    std::optional<std::string> rotation;
    std::map<std::string, VerifiedPack> packs;  // by pack name
    bool operator==(const VerifiedPacks&) const = default;
};

std::string encode_verified_packs(const VerifiedPacks& record);
Expected<VerifiedPacks> decode_verified_packs(std::string_view text);

// The record in `data_dir`; an empty one when it is missing or unreadable.
VerifiedPacks read_verified_packs(const std::filesystem::path& data_dir);

// Replaces the record atomically; the error is the system's text.
Status write_verified_packs(const std::filesystem::path& data_dir, const VerifiedPacks& record);

// Whether every pack should be hashed at `now`: never done, done
// FULL_CHECK_INTERVAL ago or longer, or recorded more than a day ahead of the
// clock (the clock went back).
bool full_check_due(const VerifiedPacks& record, std::chrono::system_clock::time_point now);

}  // namespace kestrin::sync
