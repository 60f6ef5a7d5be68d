#pragma once
// Which data packs a sync run downloads. Verify mode (content version
// unchanged) checks every pack on disk against its BLAKE3 digest; update mode
// compares version labels with the manifest stored by the last complete run.
// Both keep manifest order and never reorder or merge entries.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sync/proto/manifest.h"
#include "sync/verified_packs.h"

namespace kestrin::sync {

// Names of the packs whose file in `data_dir` is missing, unreadable or has
// another digest, in manifest order. A name that is not a plain file name is
// never looked up and counts as damaged, so its download reports it. The
// files are hashed on `threads` workers (0: one per core), largest first.
std::vector<std::string> corrupted_packs(const std::vector<proto::DataPack>& packs,
                                         const std::filesystem::path& data_dir,
                                         unsigned threads = 0);

// Which packs the integrity check reads: all of them, or only those whose
// recorded facts no longer hold.
enum class CheckDepth { full, changed_only };

struct IntegrityCheck {
    std::vector<std::string> damaged;  // as corrupted_packs gives them
    // The record to keep: the packs found intact, each with the facts that
    // vouch for it (trusted ones keep theirs; a pack hashed while its file
    // was changing a moment ago gets none), and the full check's time.
    VerifiedPacks verified;
};

// The integrity check with a record of verified packs. With changed_only, a
// pack whose record entry has the manifest's digest and whose file's facts
// all equal the recorded ones is intact without being read, except for the
// rotation's turn (rotation_turn over those packs, `rotation_bytes` of them,
// after the record's rotation; none within ROTATION_AFTER_FULL_CHECK of the
// record's full check), which is hashed all the same; every other
// pack is hashed as corrupted_packs does. The record kept names the turn's
// last pack. With full, every pack is hashed and the full check is dated
// `now`. Entries for names the manifest no longer lists are dropped.
IntegrityCheck check_packs(const std::vector<proto::DataPack>& packs,
                           const std::filesystem::path& data_dir, const VerifiedPacks& record,
                           CheckDepth depth, std::chrono::system_clock::time_point now,
                           unsigned threads = 0,
                           std::uint64_t rotation_bytes = ROTATION_BYTES_PER_START);

// One start's turn of the rotation through `packs` (name to size): the names
// after `after` in name order, going round to the first after the last, until
// they hold `bytes` or more (each at most once; the first whatever its size),
// and the last of them. Nothing for no packs or 0 bytes.
struct RotationTurn {
    std::set<std::string> names;
    std::optional<std::string> last;
};
RotationTurn rotation_turn(const std::map<std::string, std::uint64_t>& packs,
                           const std::optional<std::string>& after, std::uint64_t bytes);

// Verify mode: every pack whose name is among `damaged` (so both entries of a
// doubled name go together).
std::vector<proto::DataPack> select_damaged(const std::vector<proto::DataPack>& packs,
                                            const std::vector<std::string>& damaged);

// Update mode: the packs whose label differs from the one in `data_dir`'s
// manifest.pb, or that it does not list. Without a readable cached manifest
// every pack is selected. No pack file is looked at.
std::vector<proto::DataPack> select_changed(const std::vector<proto::DataPack>& packs,
                                            const std::filesystem::path& data_dir);

}  // namespace kestrin::sync
