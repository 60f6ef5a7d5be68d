#pragma once
// Which data packs a sync run downloads. Verify mode (content version
// unchanged) checks every pack on disk against its BLAKE3 digest; update mode
// compares version labels with the manifest stored by the last complete run.
// Both keep manifest order and never reorder or merge entries.

#include <chrono>
#include <filesystem>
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
// all equal the recorded ones is intact without being read; every other pack
// is hashed as corrupted_packs does. With full, every pack is hashed and the
// full check is dated `now`. Entries for names the manifest no longer lists
// are dropped.
IntegrityCheck check_packs(const std::vector<proto::DataPack>& packs,
                           const std::filesystem::path& data_dir, const VerifiedPacks& record,
                           CheckDepth depth, std::chrono::system_clock::time_point now,
                           unsigned threads = 0);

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
