/*
 * Checks BLAKE3 hashing against fixed digests, and checks that one-shot, file and piecewise
 * hashing agree.
 */
#include "sync/blake3_hasher.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace kestrin::sync {
namespace {

// Digests from the BLAKE3 reference test vectors and b3sum.
TEST(Blake3, MatchesKnownDigests) {
    EXPECT_EQ(blake3_hex(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
    EXPECT_EQ(blake3_hex("abc"), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}

TEST(Blake3, StreamedFileEqualsOneShot) {
    testing::TempDir dir;
    std::string content;
    // The cast keeps the low byte, so the content repeats every 256 bytes: 0, 7, 14 and so on.
    for (int i = 0; i < 300000; ++i) content += static_cast<char>(i * 7);
    testing::write_text(dir / "pack", content);
    EXPECT_EQ(blake3_file_hex(dir / "pack"), blake3_hex(content));

    Blake3Hasher pieces;
    // The uneven split falls inside BLAKE3's first 1024-byte chunk, so the second update must
    // continue a partial one.
    pieces.update(content.substr(0, 1000));
    pieces.update(content.substr(1000));
    EXPECT_EQ(pieces.finalize_hex(), blake3_hex(content));
    EXPECT_FALSE(blake3_file_hex(dir / "absent"));
}

}  // namespace
}  // namespace kestrin::sync
