/*
 * Works out how to build a new pack from pieces of an old file and byte ranges of the new one. The
 * order of calls matters: LocalChunks is made from the new index, the chunks of the old file are
 * offered to it, and only then does plan_rebuild() look up each chunk. A chunk not offered by then
 * is planned as a fetch.
 */
#include "delta/rebuild_plan.h"

#include <cstring>

namespace kestrin::delta {

std::size_t LocalChunks::DigestHash::operator()(const storage::Blake3Digest& digest) const {
    // A BLAKE3 digest is uniform already: any eight of its bytes are a good hash.
    std::size_t value;
    std::memcpy(&value, digest.data(), sizeof value);
    return value;
}

LocalChunks::LocalChunks(const PackIndex& wanted) {
    offsets_.reserve(wanted.chunks.size());
    // A digest that occurs twice in the new pack gets one entry, as emplace() leaves an existing
    // key alone; both places then copy from the same old offset.
    for (const IndexChunk& chunk : wanted.chunks) offsets_.emplace(chunk.digest, NOT_FOUND);
}

void LocalChunks::offer(const FileChunk& chunk) {
    const auto found = offsets_.find(chunk.digest);
    if (found != offsets_.end() && found->second == NOT_FOUND) found->second = chunk.offset;
}

std::optional<std::uint64_t> LocalChunks::find(const storage::Blake3Digest& digest) const {
    const auto found = offsets_.find(digest);
    if (found == offsets_.end() || found->second == NOT_FOUND) return std::nullopt;
    return found->second;
}

std::vector<RebuildStep> plan_rebuild(const PackIndex& index, const LocalChunks& local) {
    std::vector<RebuildStep> plan;
    for (std::size_t i = 0; i < index.chunks.size(); ++i) {
        const IndexChunk& chunk = index.chunks[i];
        const std::optional<std::uint64_t> at = local.find(chunk.digest);
        RebuildStep step;
        step.source = at ? RebuildStep::Source::local : RebuildStep::Source::remote;
        step.offset = chunk.offset;
        step.length = chunk.length;
        step.local_offset = at.value_or(0);
        step.first_chunk = i;
        step.chunk_count = 1;
        if (!plan.empty()) {
            RebuildStep& last = plan.back();
            // Remote chunks always join, since neighbours in the index are neighbours in the new
            // pack. Local ones must also touch in the old file: after a step at 100 of length 50,
            // a chunk found at 150 joins and one at 400 starts a new step.
            const bool joins = last.source == step.source &&
                               (step.source == RebuildStep::Source::remote ||
                                last.local_offset + last.length == step.local_offset);
            if (joins) {
                last.length += step.length;
                ++last.chunk_count;
                continue;
            }
        }
        plan.push_back(step);
    }
    return plan;
}

std::uint64_t remote_bytes(const std::vector<RebuildStep>& plan) {
    std::uint64_t total = 0;
    for (const RebuildStep& step : plan) {
        if (step.source == RebuildStep::Source::remote) total += step.length;
    }
    return total;
}

}  // namespace kestrin::delta
