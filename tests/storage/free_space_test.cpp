/*
 * Asks free_space for the room on a disk, by existing folders and by paths not made yet, and
 * checks that the answer drops as a small disk fills.
 */
#include "storage/free_space.h"

#include <gtest/gtest.h>

#include "small_disk.h"
#include "test_support.h"

namespace kestrin::storage {
namespace {

TEST(FreeSpace, AFolderNotMadeYetIsAskedOfTheDiskItWillBeOn) {
    testing::TempDir dir;
    const auto existing = free_space(dir.path());
    ASSERT_TRUE(existing) << existing.error().message();
    EXPECT_GT(*existing, 0u);
    const auto later = free_space(dir / "not" / "made" / "yet");
    ASSERT_TRUE(later) << later.error().message();
    EXPECT_GT(*later, 0u);
}

TEST(FreeSpace, FollowsWhatIsWrittenOnASmallDisk) {
    testing::SmallDisk disk(1024 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.skip_reason();
    const auto empty = free_space(disk.path());
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_LE(*empty, 1024u * 1024u);
    // Some of the 1 MiB may go to the file system's own records, so the lower bound leaves 124 KiB
    // for them.
    EXPECT_GT(*empty, 900u * 1024u);

    testing::write_text(disk / "half", std::string(512 * 1024, 'x'));
    // Neither sub nor folder exists; the answer must still come from the small disk.
    const auto after = free_space(disk / "sub" / "folder");
    ASSERT_TRUE(after) << after.error().message();
    EXPECT_LE(*after, *empty - 512 * 1024);
}

}  // namespace
}  // namespace kestrin::storage
