#pragma once
// How to build a new pack from an old copy: each run of chunks of the new
// pack's index is either copied from the old file (where a chunk with the
// same digest was found) or fetched from the new pack as one byte range.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "delta/chunk_file.h"
#include "delta/pack_index.h"

namespace kestrin::delta {

// Where the old file holds chunks that the new pack needs. Memory grows with
// the new index, never with the old file.
class LocalChunks {
  public:
    explicit LocalChunks(const PackIndex& wanted);

    // A chunk of the old file; kept when the new pack needs its digest and no
    // earlier chunk of the old file had it.
    void offer(const FileChunk& chunk);
    // The offset in the old file of a chunk with this digest, if there is one.
    std::optional<std::uint64_t> find(const storage::Blake3Digest& digest) const;

  private:
    struct DigestHash {
        std::size_t operator()(const storage::Blake3Digest& digest) const;
    };
    // Digest to offset in the old file; NOT_FOUND until the old file offers it.
    static constexpr std::uint64_t NOT_FOUND = ~std::uint64_t{0};
    std::unordered_map<storage::Blake3Digest, std::uint64_t, DigestHash> offsets_;
};

struct RebuildStep {
    enum class Source { local, remote };
    Source source = Source::remote;
    std::uint64_t offset =
        0;  // where the bytes go in the new pack (for remote: also where they come from)
    std::uint64_t length = 0;
    std::uint64_t local_offset = 0;  // for local: where they come from in the old file
    std::size_t first_chunk = 0;     // the index chunks the step covers
    std::size_t chunk_count = 0;
};

// The steps in new-pack order; neighbouring chunks from the same source that
// follow each other there too are one step.
std::vector<RebuildStep> plan_rebuild(const PackIndex& index, const LocalChunks& local);

// The bytes the plan fetches.
std::uint64_t remote_bytes(const std::vector<RebuildStep>& plan);

}  // namespace kestrin::delta
