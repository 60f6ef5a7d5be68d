/*
 * Covers reading a whole file into a string, reading it in chunks through a callback, and hashing
 * it with BLAKE3. Failures come back as text that starts with "reading ", while a refusal by the
 * callback is passed on as it is. The digest tests tie the streamed, piecewise and one-shot forms
 * to each other and to known values.
 */
#include "storage/reading.h"

#include <gtest/gtest.h>

#include "storage/blake3.h"
#include "test_support.h"

namespace kestrin::storage {
namespace {

TEST(Reading, WholeFileWithinItsLimit) {
    testing::TempDir dir;
    testing::write_text(dir / "f", std::string("a\0b", 3));
    EXPECT_EQ(read_file(dir / "f"), std::string("a\0b", 3));
    // A limit equal to the size is enough; one byte less fails instead of returning a shortened
    // text.
    EXPECT_EQ(read_file(dir / "f", 3), std::string("a\0b", 3));
    const auto too_large = read_file(dir / "f", 2);
    ASSERT_FALSE(too_large);
    EXPECT_NE(too_large.error().find("larger than 2 bytes"), std::string::npos)
        << too_large.error();
}

TEST(Reading, FailuresNameTheFile) {
    testing::TempDir dir;
    for (const auto& path : {dir / "absent", dir.path()}) {
        const auto read = read_file(path);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().rfind("reading ", 0), 0u) << read.error();
    }
}

TEST(Reading, ChunksStopAtTheFirstRefusal) {
    testing::TempDir dir;
    // 3 MiB has to arrive in more than one chunk, or the second call, which refuses, would not
    // happen.
    testing::write_text(dir / "big", std::string(3 << 20, 'x'));
    int chunks = 0;
    const auto read = read_chunks(dir / "big", [&](std::span<const char>) -> Status {
        return ++chunks == 2 ? fail("enough") : Status{};
    });
    EXPECT_EQ(read, fail("enough"));
    // A reader that went on after the refusal would raise this count if bytes were left.
    EXPECT_EQ(chunks, 2);
}

// Digests from the BLAKE3 reference test vectors and b3sum.
TEST(Blake3, MatchesKnownDigests) {
    EXPECT_EQ(blake3_hex(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
    EXPECT_EQ(blake3_hex("abc"),
              "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}

TEST(Blake3, StreamedFileEqualsOneShot) {
    testing::TempDir dir;
    std::string content;
    // The cast keeps the low eight bits. As 7 is odd, the bytes run through all 256 values before
    // they repeat.
    for (int i = 0; i < 3000000; ++i) content += static_cast<char>(i * 7);
    testing::write_text(dir / "pack", content);
    std::uint64_t last_progress = 0;
    const auto digest =
        blake3_file(dir / "pack", [&](std::uint64_t done) { last_progress = done; });
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->blake3_hex, blake3_hex(content));
    EXPECT_EQ(digest->size, content.size());
    // The last progress call must report the full length.
    EXPECT_EQ(last_progress, content.size());

    Blake3Hasher pieces;
    // The cut at 1000 falls inside BLAKE3's first 1024-byte chunk, so the hasher has to carry a
    // partial chunk over to the next update.
    pieces.update(content.substr(0, 1000));
    pieces.update(content.substr(1000));
    EXPECT_EQ(pieces.finalize_hex(), blake3_hex(content));
    EXPECT_FALSE(blake3_file(dir / "absent"));
}

}  // namespace
}  // namespace kestrin::storage
