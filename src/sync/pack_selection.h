#pragma once
// Which data packs a sync run downloads. Verify mode (content version
// unchanged) checks every pack on disk against its BLAKE3 digest; update mode
// compares version labels with the manifest stored by the last complete run.
// Both keep manifest order and never reorder or merge entries.

#include <filesystem>
#include <string>
#include <vector>

#include "sync/proto/manifest.h"

namespace kestrin::sync {

// Names of the packs whose file in `data_dir` is missing, unreadable or has
// another digest, in manifest order. A name that is not a plain file name is
// never looked up and counts as damaged, so its download reports it.
std::vector<std::string> corrupted_packs(const std::vector<proto::DataPack>& packs,
                                         const std::filesystem::path& data_dir);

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
