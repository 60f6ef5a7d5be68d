#include "sync/pack_selection.h"

#include <algorithm>
#include <map>
#include <optional>

#include "config/download_root.h"
#include "platform/paths.h"
#include "platform/portable_names.h"
#include "storage/file_facts.h"
#include "storage/parallel_hashing.h"
#include "storage/reading.h"
#include "sync/run.h"

namespace kestrin::sync {
namespace {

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

bool is_trusted(const proto::DataPack& pack, const VerifiedPacks& record,
                const storage::FileFacts& facts) {
    const auto entry = record.packs.find(pack.name);
    return entry != record.packs.end() && entry->second.blake3_hex == pack.checksum_blake3 &&
           entry->second.facts == facts;
}

}  // namespace

IntegrityCheck check_packs(const std::vector<proto::DataPack>& packs,
                           const std::filesystem::path& data_dir, const VerifiedPacks& record,
                           CheckDepth depth, std::chrono::system_clock::time_point now,
                           unsigned threads) {
    IntegrityCheck check;
    check.verified.full_check =
        depth == CheckDepth::full
            ? std::optional(
                  std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count())
            : record.full_check;

    // What is known of each pack, by manifest position; a name listed twice
    // is looked at (and hashed) once.
    enum class State { damaged, intact, to_hash };
    std::vector<State> states(packs.size(), State::damaged);
    std::vector<std::size_t> job_of(packs.size(), 0);
    std::map<std::string, std::size_t> job_by_name;
    std::vector<storage::FileToHash> jobs;
    for (std::size_t i = 0; i < packs.size(); ++i) {
        const proto::DataPack& pack = packs[i];
        if (!platform::is_local_name(pack.name)) continue;
        const std::filesystem::path path = config::DataFolder{data_dir}.pack(pack.name);
        const auto facts = storage::file_facts(path);
        if (!facts) continue;  // missing or not a file: damaged without reading
        if (depth == CheckDepth::changed_only && is_trusted(pack, record, *facts)) {
            states[i] = State::intact;
            check.verified.packs[pack.name] = record.packs.at(pack.name);
            continue;
        }
        states[i] = State::to_hash;
        const auto [known, added] = job_by_name.emplace(pack.name, jobs.size());
        if (added) jobs.push_back({path, facts->size});
        job_of[i] = known->second;
    }

    const auto hashed = storage::blake3_files(jobs, threads);
    for (std::size_t i = 0; i < packs.size(); ++i) {
        if (states[i] != State::to_hash) continue;
        const auto& result = hashed[job_of[i]];
        if (!result || result->blake3_hex != packs[i].checksum_blake3) continue;
        states[i] = State::intact;
        // Facts from a moment ago could miss a change made just after them,
        // unless they are the ones already recorded.
        const VerifiedPack found{result->blake3_hex, result->facts};
        const auto recorded = record.packs.find(packs[i].name);
        if (storage::facts_settled(result->facts, now) ||
            (recorded != record.packs.end() && recorded->second == found)) {
            check.verified.packs[packs[i].name] = found;
        }
    }
    for (std::size_t i = 0; i < packs.size(); ++i) {
        if (states[i] != State::intact) check.damaged.push_back(packs[i].name);
    }
    return check;
}

std::vector<std::string> corrupted_packs(const std::vector<proto::DataPack>& packs,
                                         const std::filesystem::path& data_dir, unsigned threads) {
    return check_packs(packs, data_dir, {}, CheckDepth::full, std::chrono::system_clock::now(),
                       threads)
        .damaged;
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
