#pragma once
// Partial pack downloads that no pack of the manifest can continue: a
// {name}.download and its {name}.download.resume record in the data folder,
// left by a download that was cut off, whose pack the manifest has dropped or
// now lists with another checksum. Nothing would ever continue them.

#include <filesystem>
#include <vector>

#include "sync/proto/manifest.h"

namespace kestrin::sync {

// Removes from `data_dir` (not its subfolders) every partial download and
// resume record, by the data folder's names, that no pack of `packs` can
// continue: kept are the partial files whose record names their pack's
// checksum, and any file whose name is a pack's own. Nothing else is touched.
// A file that cannot be removed stays, with one "[sync] …" line on standard
// error.
void remove_orphaned_partials(const std::filesystem::path& data_dir,
                              const std::vector<proto::DataPack>& packs);

}  // namespace kestrin::sync
