#include "platform/files.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace kestrin::platform {
namespace {

TEST(Files, ReplaceAtomicallyWritesAndLeavesNoTemporary) {
    testing::TempDir dir;
    const auto target = dir / "session.toml";
    ASSERT_TRUE(replace_file_atomically(target, "first"));
    ASSERT_TRUE(replace_file_atomically(target, "second"));
    EXPECT_EQ(testing::read_text(target), "second");
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(Files, ReplaceIntoMissingFolderFailsAndNamesThePath) {
    testing::TempDir dir;
    const auto result = replace_file_atomically(dir / "missing" / "x.toml", "x");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("missing"), std::string::npos) << result.error();
}

TEST(Files, ReadFailsOnFolderAndMissingFile) {
    testing::TempDir dir;
    EXPECT_FALSE(read_file(dir.path()));
    EXPECT_FALSE(read_file(dir / "absent"));
    testing::write_text(dir / "f", std::string("a\0b", 3));
    EXPECT_EQ(read_file(dir / "f"), std::string("a\0b", 3));
}

}  // namespace
}  // namespace kestrin::platform
