/*
 * Hashes a list of files with blake3_files and checks that result i belongs to file i, however
 * many workers share the list. Each result is either a digest with the file's facts or an error
 * text, so one unreadable file must not disturb the others. A second test covers the optional
 * bound on how much of a file is read.
 */
#include "storage/parallel_hashing.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/paths.h"
#include "storage/blake3.h"
#include "test_support.h"

namespace kestrin::storage {
namespace {

TEST(ParallelHashing, ResultsFollowTheListWhateverTheWorkersAndSizes) {
    testing::TempDir dir;
    std::vector<FileToHash> files;
    std::vector<std::string> contents;
    // For example, i = 1 gives 37 % 11 = 4 and so 4000 bytes, i = 3 gives 111 % 11 = 1 and so
    // 1000, and i = 4 gives 1.5 MiB.
    for (int i = 0; i < 9; ++i) {
        // Sizes out of order, one larger than a read buffer, one empty.
        const std::size_t size =
            i == 4 ? (3 << 20) / 2 : static_cast<std::size_t>((i * 37) % 11) * 1000;
        std::string content(size, static_cast<char>('a' + i));
        const auto path = dir / ("f" + std::to_string(i));
        testing::write_text(path, content);
        files.push_back({path, size});
        contents.push_back(content);
    }
    // The size given here is far above those of the real files, and the file is absent: its
    // failure must still land in its own slot.
    files.push_back({dir / "absent", 1 << 30});
    files.push_back({dir.path(), 0});  // a folder

    // Covers one worker, fewer workers than files, zero, and 64 for eleven files.
    for (unsigned threads : {1u, 2u, 3u, 0u, 64u}) {
        const auto hashed = blake3_files(files, threads);
        ASSERT_EQ(hashed.size(), files.size());
        for (std::size_t i = 0; i < contents.size(); ++i) {
            ASSERT_TRUE(hashed[i]) << hashed[i].error();
            EXPECT_EQ(hashed[i]->blake3_hex, blake3_hex(contents[i])) << threads << " " << i;
            EXPECT_EQ(hashed[i]->facts, file_facts(files[i].path));
        }
        for (std::size_t i = contents.size(); i < files.size(); ++i) {
            ASSERT_FALSE(hashed[i]);
            // rfind from position 0 can match only at the start, so this tests for a prefix.
            EXPECT_EQ(hashed[i].error().rfind("reading ", 0), 0u) << hashed[i].error();
        }
    }
    EXPECT_TRUE(blake3_files({}).empty());
}

// A file is read no further than its bound, however much it holds.
TEST(ParallelHashing, AFileOverItsBoundFails) {
    testing::TempDir dir;
    testing::write_text(dir / "f", "twelve bytes");
    // The third value is the bound. It is inclusive: twelve bytes pass with 12 and fail with 11.
    const std::vector<FileToHash> files = {{dir / "f", 12, 12}, {dir / "f", 12, 11}};
    const auto hashed = blake3_files(files, 1);
    ASSERT_TRUE(hashed[0]);
    EXPECT_EQ(hashed[0]->blake3_hex, blake3_hex("twelve bytes"));
    ASSERT_FALSE(hashed[1]);
    EXPECT_EQ(hashed[1].error(),
              "reading " + platform::path_display(dir / "f") + ": larger than 11 bytes");
}

}  // namespace
}  // namespace kestrin::storage
