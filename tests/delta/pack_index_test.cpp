// The pack index bytes: what the publisher writes parses back the same, it
// stays small, and the parser refuses every malformed index.
#include "delta/pack_index.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "delta/chunker.h"
#include "test_support.h"

namespace kestrin::delta {
namespace {

// The caller seeds the generator, so the same size and seed give the same bytes on every run; each
// byte keeps the low eight bits of one 32-bit output.
std::string random_text(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

TEST(PackIndex, AFileIndexRoundTripsAndStaysUnderAThousandthOfThePack) {
    testing::TempDir dir;
    const std::string pack = random_text(32 << 20, 4);
    testing::write_text(dir / "pack", pack);
    auto index = index_file(dir / "pack");
    ASSERT_TRUE(index) << index.error();
    EXPECT_EQ(index->pack_size, pack.size());
    EXPECT_EQ(storage::digest_hex(index->pack_digest), storage::blake3_hex(pack));

    const std::string bytes = encode_index(*index);
    EXPECT_EQ(bytes.size(), INDEX_HEADER_BYTES + index->chunks.size() * INDEX_ENTRY_BYTES);
    // For 32 << 20 bytes the limit is 33554432 / 1000 = 33554 bytes of index, so much smaller
    // chunks or wider entries would push the index past it.
    EXPECT_LE(bytes.size(), pack.size() / 1000);
    auto parsed = parse_index(bytes);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, *index);
}

// Zero bytes are a valid pack, not an error: the index holds a size of 0 and no chunks, and its
// encoding still has to parse back.
TEST(PackIndex, AnEmptyPackHasAnIndexWithoutChunks) {
    testing::TempDir dir;
    testing::write_text(dir / "empty", "");
    auto index = index_file(dir / "empty");
    ASSERT_TRUE(index) << index.error();
    EXPECT_TRUE(index->chunks.empty());
    EXPECT_EQ(index->pack_size, 0u);
    auto parsed = parse_index(encode_index(*index));
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, *index);
}

// A valid index of three chunks, then one edit per case.
TEST(PackIndex, TheParserRefusesWhatIsNotExactlyAnIndex) {
    PackIndex good;
    // The last chunk is only 10 bytes, which is allowed because a pack may end anywhere; the two
    // before it sit exactly at the minimum.
    good.pack_size = 2 * MIN_CHUNK_BYTES + 10;
    good.chunks = {{0, MIN_CHUNK_BYTES, {1}},
                   {MIN_CHUNK_BYTES, MIN_CHUNK_BYTES, {2}},
                   {2 * MIN_CHUNK_BYTES, 10, {3}}};
    const std::string valid = encode_index(good);
    // Without this check, a baseline that was itself refused could let cases pass for the wrong
    // reason.
    ASSERT_TRUE(parse_index(valid));

    // Writes the value lowest byte first, the order the index uses: 8192 becomes 00 20 00 00.
    const auto set_u32 = [](std::string& bytes, std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
    };
    // An entry begins with its chunk's length, so the first length stands right behind the header
    // and chunk 2's is two entries further on.
    const std::size_t first_length = INDEX_HEADER_BYTES;
    const struct {
        const char* what;
        std::function<void(std::string&)> edit;
        const char* error_start;
    } cases[] = {
        {"empty", [](std::string& b) { b.clear(); }, "the index is shorter"},
        {"cut header", [](std::string& b) { b.resize(INDEX_HEADER_BYTES - 1); },
         "the index is shorter"},
        {"magic", [](std::string& b) { b[0] = 'X'; }, "not a pack index"},
        {"version", [&](std::string& b) { set_u32(b, 8, 2); }, "index format version 2"},
        {"rule", [&](std::string& b) { set_u32(b, 16, 8192); }, "the index was cut with another"},
        {"cut entry", [](std::string& b) { b.pop_back(); }, "the index announces 3 chunks"},
        {"extra byte", [](std::string& b) { b.push_back('\0'); }, "the index announces 3 chunks"},
        {"huge count", [](std::string& b) { b[71] = '\x7f'; }, "the index announces"},
        {"zero length", [&](std::string& b) { set_u32(b, first_length, 0); }, "chunk 0 has"},
        {"short middle chunk",
         [&](std::string& b) { set_u32(b, first_length, MIN_CHUNK_BYTES - 1); }, "chunk 0 has"},
        {"over the maximum",
         [&](std::string& b) {
             // Chunk 2 is the last one: it may be shorter than the minimum but is still held to
             // the maximum.
             set_u32(b, first_length + 2 * INDEX_ENTRY_BYTES, MAX_CHUNK_BYTES + 1);
         },
         "chunk 2 has"},
        {"sizes disagree", [](std::string& b) { b[24] ^= 1; }, "the chunks add up to"},
        {"too large", [](std::string& b) { b.resize(MAX_INDEX_BYTES + 1); }, "the index is larger"},
    };
    for (const auto& c : cases) {
        // Each case edits its own copy, so edits never add up and the parser meets one defect at a
        // time.
        std::string bytes = valid;
        c.edit(bytes);
        auto parsed = parse_index(bytes);
        ASSERT_FALSE(parsed) << c.what;
        EXPECT_TRUE(parsed.error().starts_with(c.error_start)) << c.what << ": " << parsed.error();
    }
}

}  // namespace
}  // namespace kestrin::delta
