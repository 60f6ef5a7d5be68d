// The rebuild plan: which runs of the new pack come from the old copy and
// which byte ranges are fetched.
#include "delta/rebuild_plan.h"

#include <gtest/gtest.h>

namespace kestrin::delta {
namespace {

storage::Blake3Digest digest_of(std::uint8_t tag) {
    storage::Blake3Digest digest{};
    digest[0] = tag;
    return digest;
}

// An index whose chunks have the given tags and lengths, offsets following.
PackIndex index_of(const std::vector<std::pair<std::uint8_t, std::uint32_t>>& chunks) {
    PackIndex index;
    for (const auto& [tag, length] : chunks) {
        index.chunks.push_back({index.pack_size, length, digest_of(tag)});
        index.pack_size += length;
    }
    return index;
}

using Source = RebuildStep::Source;

TEST(RebuildPlan, NeighbouringChunksFromOneSourceBecomeOneStep) {
    const PackIndex wanted = index_of({{1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}, {6, 60}});
    LocalChunks local(wanted);
    // The old file: 1 and 2 in a row, 5 far away; 7 is not wanted.
    local.offer({0, 10, digest_of(1)});
    local.offer({10, 20, digest_of(2)});
    local.offer({30, 5, digest_of(7)});
    local.offer({500, 50, digest_of(5)});
    const auto plan = plan_rebuild(wanted, local);

    ASSERT_EQ(plan.size(), 4u);
    EXPECT_EQ(plan[0].source, Source::local);
    EXPECT_EQ(plan[0].length, 30u);
    EXPECT_EQ(plan[0].local_offset, 0u);
    EXPECT_EQ(plan[1].source, Source::remote);
    EXPECT_EQ(plan[1].offset, 30u);
    EXPECT_EQ(plan[1].length, 70u);
    EXPECT_EQ(plan[1].chunk_count, 2u);
    EXPECT_EQ(plan[2].source, Source::local);
    EXPECT_EQ(plan[2].local_offset, 500u);
    EXPECT_EQ(plan[3].source, Source::remote);
    EXPECT_EQ(plan[3].offset, 150u);
    EXPECT_EQ(remote_bytes(plan), 130u);
}

TEST(RebuildPlan, ARepeatedChunkComesFromTheFirstOldCopyEachTime) {
    const PackIndex wanted = index_of({{1, 10}, {1, 10}, {2, 10}});
    LocalChunks local(wanted);
    local.offer({40, 10, digest_of(1)});
    local.offer({90, 10, digest_of(1)});  // a later copy of the same bytes
    const auto plan = plan_rebuild(wanted, local);
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_EQ(plan[0].local_offset, 40u);
    EXPECT_EQ(plan[1].local_offset, 40u);  // not contiguous with itself: its own step
    EXPECT_EQ(plan[2].source, Source::remote);
    EXPECT_EQ(plan[2].offset, 20u);
}

TEST(RebuildPlan, NothingOldIsOneRangeAndAnEmptyPackIsNoStep) {
    const PackIndex wanted = index_of({{1, 10}, {2, 20}});
    const auto plan = plan_rebuild(wanted, LocalChunks(wanted));
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0].source, Source::remote);
    EXPECT_EQ(plan[0].length, 30u);
    EXPECT_TRUE(plan_rebuild(PackIndex{}, LocalChunks(PackIndex{})).empty());
}

}  // namespace
}  // namespace kestrin::delta
