#include "sync/pack_selection.h"

#include <algorithm>
#include <map>

#include "config/download_root.h"
#include "platform/paths.h"
#include "platform/portable_names.h"
#include "storage/blake3.h"
#include "storage/reading.h"
#include "sync/run.h"

namespace kestrin::sync {
namespace {

bool is_intact(const proto::DataPack& pack, const std::filesystem::path& data_dir) {
    if (!platform::is_portable_name(pack.name)) return false;
    // Hashed as a stream so that memory stays bounded whatever the pack's size.
    const auto digest = storage::blake3_file(config::DataFolder{data_dir}.pack(pack.name));
    return digest && digest->blake3_hex == pack.checksum_blake3;
}

// Pack name to label, from the cached manifest; later entries of a name win.
std::map<std::string, std::string> cached_labels(const std::filesystem::path& data_dir) {
    std::map<std::string, std::string> labels;
    const auto bytes =
        storage::read_file(config::DataFolder{data_dir}.manifest(), MAX_MANIFEST_BYTES);
    if (!bytes) return labels;
    const auto cached = proto::decode_manifest(*bytes);
    if (!cached) return labels;
    for (const proto::DataPack& pack : cached->packs) labels[pack.name] = pack.pack_version;
    return labels;
}

}  // namespace

std::vector<std::string> corrupted_packs(const std::vector<proto::DataPack>& packs,
                                         const std::filesystem::path& data_dir) {
    std::vector<std::string> damaged;
    for (const proto::DataPack& pack : packs) {
        if (!is_intact(pack, data_dir)) damaged.push_back(pack.name);
    }
    return damaged;
}

std::vector<proto::DataPack> select_damaged(const std::vector<proto::DataPack>& packs,
                                            const std::vector<std::string>& damaged) {
    std::vector<proto::DataPack> selected;
    for (const proto::DataPack& pack : packs) {
        if (std::ranges::find(damaged, pack.name) != damaged.end()) selected.push_back(pack);
    }
    return selected;
}

std::vector<proto::DataPack> select_changed(const std::vector<proto::DataPack>& packs,
                                            const std::filesystem::path& data_dir) {
    const std::map<std::string, std::string> labels = cached_labels(data_dir);
    std::vector<proto::DataPack> selected;
    for (const proto::DataPack& pack : packs) {
        const auto cached = labels.find(pack.name);
        if (cached == labels.end() || cached->second != pack.pack_version) selected.push_back(pack);
    }
    return selected;
}

}  // namespace kestrin::sync
