/*
 * Decides which packs to download, either from the files themselves or from version labels alone.
 * check_packs gathers file facts, picks the rotation's turn among the packs those facts vouch for,
 * hashes what is left in one batch and then sorts the results back by manifest position. Its list
 * of damaged names feeds select_damaged, and the record it returns is meant to be passed in again
 * at the next check. select_changed stands apart and compares labels with the cached manifest.
 */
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
#include "sync/download.h"
#include "sync/run.h"

namespace kestrin::sync {
namespace {

// Pack name to label, from the cached manifest; later entries of a name win.
std::map<std::string, std::string> cached_labels(const std::filesystem::path& data_dir) {
    std::map<std::string, std::string> labels;
    const auto bytes = storage::read_file(config::DataFolder{data_dir}.manifest(),
                                          MAX_MANIFEST_BYTES, storage::Entry::own_file);
    // A manifest that is missing, too large or undecodable gives no labels, which makes
    // select_changed take every pack.
    if (!bytes) return labels;
    const auto cached = proto::decode_manifest(*bytes);
    if (!cached) return labels;
    for (const proto::DataPack& pack : cached->packs) labels[pack.name] = pack.pack_version;
    return labels;
}

bool is_trusted(const proto::DataPack& pack, const VerifiedPacks& record,
                const storage::FileFacts& facts) {
    // Both halves are needed: the digest shows that the record is about the version the manifest
    // wants, the facts that the file is still the one that was hashed.
    const auto entry = record.packs.find(pack.name);
    return entry != record.packs.end() && entry->second.blake3_hex == pack.checksum_blake3 &&
           entry->second.facts == facts;
}

}  // namespace

RotationTurn rotation_turn(const std::map<std::string, std::uint64_t>& packs,
                           const std::optional<std::string>& after, std::uint64_t bytes) {
    RotationTurn turn;
    if (packs.empty()) return turn;
    // The first name after `after`, which works even if that pack has since left the map. With
    // a:40, b:30, c:50, `after` b and 80 bytes, the turn takes c, goes round to a, and stops at 90
    // with a as `last`.
    auto next = after ? packs.upper_bound(*after) : packs.begin();
    std::uint64_t taken = 0;
    // Each pack once at most: bounded by the number of packs. The first is
    // taken whatever its size, so the rotation always moves on.
    for (std::size_t count = 0; count < packs.size() && taken < bytes; ++count) {
        if (next == packs.end()) next = packs.begin();
        turn.names.insert(next->first);
        turn.last = next->first;
        taken += next->second;
        ++next;
    }
    return turn;
}

IntegrityCheck check_packs(const std::vector<proto::DataPack>& packs,
                           const std::filesystem::path& data_dir, const VerifiedPacks& record,
                           CheckDepth depth, std::chrono::system_clock::time_point now,
                           unsigned threads, std::uint64_t rotation_bytes) {
    IntegrityCheck check;
    // Only a full check sets a new date; otherwise the old one is carried over, so that the
    // rotation's waiting time keeps counting from it.
    check.verified.full_check =
        depth == CheckDepth::full
            ? std::optional(
                  std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count())
            : record.full_check;
    check.verified.rotation = record.rotation;

    // What the file system says of each pack, by manifest position (nothing:
    // missing or not a file), and which of them their facts vouch for.
    std::vector<std::optional<storage::FileFacts>> facts(packs.size());
    std::vector<bool> vouched_for(packs.size(), false);
    std::map<std::string, std::uint64_t> trusted;  // name to size, for the rotation
    for (std::size_t i = 0; i < packs.size(); ++i) {
        // Without facts the pack stays damaged, and no path is built from such a name.
        if (!platform::is_local_name(packs[i].name)) continue;
        auto found = storage::file_facts(config::DataFolder{data_dir}.pack(packs[i].name));
        if (!found) continue;
        facts[i] = *found;
        // In a full check nothing is vouched for, so `trusted` stays empty, no turn is taken and
        // every pack with an acceptable size is hashed.
        if (depth == CheckDepth::changed_only && is_trusted(packs[i], record, *found)) {
            vouched_for[i] = true;
            trusted.emplace(packs[i].name, found->size);
        }
    }
    // A record without a full check has no date to count from, so no rotation takes place.
    const bool turn_due =
        record.full_check &&
        now - std::chrono::system_clock::time_point(std::chrono::seconds(*record.full_check)) >=
            ROTATION_AFTER_FULL_CHECK;
    const RotationTurn turn =
        turn_due ? rotation_turn(trusted, record.rotation, rotation_bytes) : RotationTurn{};
    // Moved on before hashing, so a pack that turns out damaged does not hold the rotation in
    // place. An empty turn keeps the old position.
    if (turn.last) check.verified.rotation = turn.last;

    // A name listed twice is looked at (and hashed) once.
    enum class State { damaged, intact, to_hash };
    // Damaged until shown otherwise, so each `continue` below leaves the pack to be downloaded.
    std::vector<State> states(packs.size(), State::damaged);
    std::vector<std::size_t> job_of(packs.size(), 0);
    std::map<std::string, std::size_t> job_by_name;
    std::vector<storage::FileToHash> jobs;
    for (std::size_t i = 0; i < packs.size(); ++i) {
        const proto::DataPack& pack = packs[i];
        if (!facts[i]) continue;  // missing, or not a regular file of its own: damaged unread
        // More than its download may hold: damaged without reading it.
        const std::uint64_t bound = download_limit(pack.download_size);
        if (facts[i]->size > bound) continue;
        if (vouched_for[i] && !turn.names.contains(pack.name)) {
            states[i] = State::intact;
            check.verified.packs[pack.name] = record.packs.at(pack.name);
            continue;
        }
        states[i] = State::to_hash;
        // A new name gets the number its job is about to have, a repeated one finds the earlier
        // job: names a, b, a make two jobs and `job_of` 0, 1, 0.
        const auto [known, added] = job_by_name.emplace(pack.name, jobs.size());
        if (added)
            jobs.push_back({config::DataFolder{data_dir}.pack(pack.name), facts[i]->size, bound});
        job_of[i] = known->second;
    }

    const auto hashed = storage::blake3_files(jobs, threads);
    for (std::size_t i = 0; i < packs.size(); ++i) {
        if (states[i] != State::to_hash) continue;
        const auto& result = hashed[job_of[i]];
        // An unreadable file or another digest leaves the state at to_hash, which the last loop
        // counts as damaged. Entries sharing a job are each held to their own checksum.
        if (!result || result->blake3_hex != packs[i].checksum_blake3) continue;
        states[i] = State::intact;
        // Facts from a moment ago could miss a change made just after them,
        // unless they are the ones already recorded.
        const VerifiedPack found{result->blake3_hex, result->facts};
        const auto recorded = record.packs.find(packs[i].name);
        // A pack left out of the record here is still intact; it is merely hashed again at the
        // next check.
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
    // The empty record vouches for nothing, and the new one is dropped.
    return check_packs(packs, data_dir, {}, CheckDepth::full, std::chrono::system_clock::now(),
                       threads)
        .damaged;
}

std::vector<proto::DataPack> select_damaged(const std::vector<proto::DataPack>& packs,
                                            const std::vector<std::string>& damaged) {
    std::vector<proto::DataPack> selected;
    // Walks the manifest rather than `damaged`, which keeps its order and takes each entry once
    // even if a name is in `damaged` twice.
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
        // Any difference counts, so a label that went back to an older version is selected too.
        if (cached == labels.end() || cached->second != pack.pack_version) selected.push_back(pack);
    }
    return selected;
}

}  // namespace kestrin::sync
