/*
 * Checks that ensure_writable_folder makes a folder with its missing parents, or accepts an
 * existing one, and leaves no trace of having tried it. Refusals are checked with a file in the
 * way and with a disk mounted read-only.
 */
#include "storage/writable_folder.h"

#include <gtest/gtest.h>

#include <iterator>

#include "small_disk.h"
#include "test_support.h"

namespace kestrin::storage {
namespace {

namespace fs = std::filesystem;

// Counts direct children; a default-constructed iterator is the end.
std::ptrdiff_t entries(const fs::path& folder) {
    return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
}

TEST(WritableFolder, MakesTheFolderAndLeavesNothingInIt) {
    testing::TempDir dir;
    ASSERT_TRUE(ensure_writable_folder(dir / "juegos" / "data"));
    EXPECT_TRUE(fs::is_directory(dir / "juegos" / "data"));
    EXPECT_EQ(entries(dir / "juegos" / "data"), 0);

    // An existing folder with files keeps exactly those.
    testing::write_text(dir / "juegos" / "a.pak", "a");
    ASSERT_TRUE(ensure_writable_folder(dir / "juegos"));
    // The two are a.pak and the data folder made above.
    EXPECT_EQ(entries(dir / "juegos"), 2);
}

TEST(WritableFolder, AFileInTheFoldersPlaceIsRefused) {
    testing::TempDir dir;
    testing::write_text(dir / "juegos", "not a folder");
    EXPECT_FALSE(ensure_writable_folder(dir / "juegos"));
    // Here the file stands where a parent folder would be needed.
    EXPECT_FALSE(ensure_writable_folder(dir / "juegos" / "data"));
    EXPECT_EQ(testing::read_text(dir / "juegos"), "not a folder");
}

TEST(WritableFolder, AReadOnlyDiskIsRefusedEvenToRoot) {
    testing::SmallDisk disk(64 * 1024, testing::SmallDisk::Mode::read_only);
    if (!disk.mounted()) GTEST_SKIP() << disk.skip_reason();
    const auto root = ensure_writable_folder(disk.path());
    ASSERT_FALSE(root);
    // The folder exists already, so only an attempt to write can find this. Root passes permission
    // bits, but not a read-only mount.
    EXPECT_EQ(root.error(), std::errc::read_only_file_system) << root.error().message();
    EXPECT_FALSE(ensure_writable_folder(disk / "data"));
    EXPECT_EQ(entries(disk.path()), 0);
}

}  // namespace
}  // namespace kestrin::storage
