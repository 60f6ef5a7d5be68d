#pragma once
// The benchmark's pack list: one "{blake3 hex}  {name}" line per pack, the
// format b3sum writes and checks, so the reference tool reads the same file.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.h"
#include "sync/proto/manifest.h"

namespace kestrin::bench {

// The packs in list order, each with its digest and a fixed version label.
Expected<std::vector<sync::proto::DataPack>> read_pack_list(const std::filesystem::path& list);

// One list line for a pack.
std::string pack_list_line(const std::string& blake3_hex, const std::string& name);

}  // namespace kestrin::bench
