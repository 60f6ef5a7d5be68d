// The chunking rule: bounds, determinism, and boundaries that survive an
// insertion in front of them.
#include "delta/chunker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "delta/chunk_file.h"
#include "test_support.h"

namespace kestrin::delta {
namespace {

// The standard fixes the output of mt19937, so a seed gives the same bytes on every platform and
// the checks on averages and boundaries do not vary. Each byte is the low eight bits of one
// generator result.
std::vector<std::uint8_t> random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

// Every boundary of the data, cut the way a file is cut.
std::vector<std::size_t> boundaries(const std::vector<std::uint8_t>& data) {
    // Ends are offsets from the start of the data, and the last one equals its size. The loop
    // needs chunk_length to return at least 1 for data that is not empty; a zero would keep it
    // running forever.
    std::vector<std::size_t> ends;
    std::size_t at = 0;
    while (at < data.size()) {
        at += chunk_length(std::span(data).subspan(at));
        ends.push_back(at);
    }
    return ends;
}

TEST(Chunker, ChunksStayWithinTheBoundsAndAverageNearTheTarget) {
    // 16 MiB, enough chunks for the average to settle.
    const auto data = random_bytes(16 << 20, 1);
    const auto ends = boundaries(data);
    std::size_t previous = 0;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        const std::size_t length = ends[i] - previous;
        EXPECT_LE(length, MAX_CHUNK_BYTES);
        // The last chunk ends where the data ends, so it may be shorter than the minimum; the
        // maximum holds for it too.
        if (i + 1 < ends.size()) {
            EXPECT_GE(length, MIN_CHUNK_BYTES);
        }
        previous = ends[i];
    }
    const double average = static_cast<double>(data.size()) / static_cast<double>(ends.size());
    // The average may be 40 percent off the target either way, since boundaries depend on content.
    EXPECT_GT(average, AVERAGE_CHUNK_BYTES * 0.6);
    EXPECT_LT(average, AVERAGE_CHUNK_BYTES * 1.4);
}

TEST(Chunker, ShortAndUniformDataFallOnTheBounds) {
    EXPECT_EQ(chunk_length({}), 0u);
    // Data below the minimum has no room for a boundary and is returned as one chunk; empty data
    // gives length 0.
    const std::vector<std::uint8_t> small(MIN_CHUNK_BYTES - 1, 7);
    EXPECT_EQ(chunk_length(small), small.size());
    // Bytes that never match the mask: the chunk is cut at the maximum.
    const std::vector<std::uint8_t> zeros(3 * MAX_CHUNK_BYTES, 0);
    const std::size_t first = chunk_length(zeros);
    EXPECT_GE(first, MIN_CHUNK_BYTES);
    EXPECT_LE(first, MAX_CHUNK_BYTES);
}

TEST(Chunker, AnInsertionLeavesTheLaterBoundariesInPlace) {
    const auto original = random_bytes(8 << 20, 2);
    auto edited = original;
    const std::vector<std::uint8_t> inserted(1000, 0x5a);
    edited.insert(edited.begin() + 100'000, inserted.begin(), inserted.end());

    const auto before = boundaries(original);
    std::set<std::size_t> after;
    // Taking off the 1000 inserted bytes moves boundaries behind the insertion back to their
    // original offsets: an end at 501000 is stored as 500000. Boundaries in front of it are
    // shifted as well, so they normally count as lost and use up part of the allowance of three
    // below.
    for (std::size_t end : boundaries(edited)) after.insert(end - inserted.size());
    std::size_t kept = 0;
    for (std::size_t end : before) kept += after.count(end);
    // All but the few boundaries next to the insertion are found again.
    EXPECT_GE(kept + 3, before.size());
}

// chunk_file reads through a buffer while boundaries() sees all bytes at once, so equal ends show
// that refilling the buffer does not move a cut.
TEST(ChunkFile, CutsAFileAsTheChunkerCutsItsBytes) {
    testing::TempDir dir;
    // Past the read buffer, so the buffer is refilled mid-chunk.
    const auto data = random_bytes(CHUNK_READ_BUFFER_BYTES * 3 + 12345, 3);
    testing::write_text(dir / "pack",
                        std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    std::vector<std::size_t> ends;
    std::uint64_t expected_offset = 0;
    auto chunked = chunk_file(
        dir / "pack",
        [&](const FileChunk& chunk) -> Status {
            // Chunks must arrive in file order and without gaps: each offset is the sum of the
            // lengths before it. The sum is therefore advanced only after both checks.
            EXPECT_EQ(chunk.offset, expected_offset);
            EXPECT_EQ(chunk.digest,
                      storage::blake3_digest(data.data() + chunk.offset, chunk.length));
            expected_offset += chunk.length;
            ends.push_back(expected_offset);
            return {};
        },
        WholeDigest::compute);
    ASSERT_TRUE(chunked) << chunked.error();
    // The whole-file digest was asked for with WholeDigest::compute and must cover the same bytes
    // as the chunk digests.
    EXPECT_EQ(chunked->size, data.size());
    EXPECT_EQ(chunked->digest, storage::blake3_digest(data.data(), data.size()));
    EXPECT_EQ(ends, boundaries(data));

    // The callback has nothing to check here, as the file cannot be opened and the failure comes
    // back as an error text.
    auto missing = chunk_file(dir / "absent", [](const FileChunk&) -> Status { return {}; });
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("reading ")) << missing.error();
}

}  // namespace
}  // namespace kestrin::delta
