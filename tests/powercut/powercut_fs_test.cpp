// The power-cut file system loses exactly what a power cut may lose: changes
// since the last flush of the file (its content) or of its folder (its
// names), and keeps what was flushed.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "named_rows.h"
#include "powercut_mount.h"
#include "storage/durable_write.h"
#include "sweep.h"
#include "test_support.h"

namespace kestrin::testing {
namespace {

namespace fs = std::filesystem;

void flush(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(::fsync(fd), 0) << path;
    ::close(fd);
}

// Writes without flushing, as a plain write leaves it in the page cache.
void put(const fs::path& path, const std::string& text) {
    write_text(path, text);
}

// Every file under `root` with its content, folders as "/" entries.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> result;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).generic_string();
        result[name] = entry.is_directory() ? "/" : read_text(entry.path());
    }
    return result;
}

struct CutCase {
    std::string name;
    // Acts on a mount that starts with "old.txt" ("old") and "keep/" in it.
    std::function<void(const fs::path& root)> act;
    std::map<std::string, std::string> after_cut;
    PowerCutMount::Loss loss = PowerCutMount::Loss::Everything;
};

const std::map<std::string, std::string> UNCHANGED = {{"old.txt", "old"}, {"keep", "/"}};

std::vector<CutCase> cut_cases() {
    return {
        {"UnflushedWriteIsLost", [](const fs::path& r) { put(r / "old.txt", "new"); }, UNCHANGED},
        {"FlushedWriteIsKept",
         [](const fs::path& r) {
             put(r / "old.txt", "new");
             flush(r / "old.txt");
         },
         {{"old.txt", "new"}, {"keep", "/"}}},
        {"CreatedFileWithoutItsFolderFlushedIsLost",
         [](const fs::path& r) {
             put(r / "keep/new.txt", "new");
             flush(r / "keep/new.txt");
         },
         UNCHANGED},
        {"CreatedFileWithOnlyItsFolderFlushedIsEmpty",
         [](const fs::path& r) {
             put(r / "keep/new.txt", "new");
             flush(r / "keep");
         },
         {{"old.txt", "old"}, {"keep", "/"}, {"keep/new.txt", ""}}},
        {"CreatedFileFlushedWithItsFolderIsKept",
         [](const fs::path& r) {
             put(r / "keep/new.txt", "new");
             flush(r / "keep/new.txt");
             flush(r / "keep");
         },
         {{"old.txt", "old"}, {"keep", "/"}, {"keep/new.txt", "new"}}},
        {"UnflushedRenameIsUndone",
         [](const fs::path& r) {
             put(r / "tmp", "new");
             flush(r / "tmp");
             flush(r);
             fs::rename(r / "tmp", r / "old.txt");
             flush(r / "old.txt");  // the file's flush does not carry its new name
         },
         {{"old.txt", "old"}, {"keep", "/"}, {"tmp", "new"}}},
        {"RenameFlushedByItsFolderIsKept",
         [](const fs::path& r) {
             put(r / "tmp", "new");
             flush(r / "tmp");
             fs::rename(r / "tmp", r / "old.txt");
             flush(r);
         },
         {{"old.txt", "new"}, {"keep", "/"}}},
        {"RenameOfUnflushedContentKeepsTheNameAndLosesTheBytes",
         [](const fs::path& r) {
             put(r / "tmp", "new");
             fs::rename(r / "tmp", r / "old.txt");
             flush(r);
         },
         {{"old.txt", ""}, {"keep", "/"}}},
        {"UnflushedUnlinkIsUndone", [](const fs::path& r) { fs::remove(r / "old.txt"); },
         UNCHANGED},
        {"FlushedUnlinkIsKept",
         [](const fs::path& r) {
             fs::remove(r / "old.txt");
             flush(r);
         },
         {{"keep", "/"}}},
        {"NewFolderNeedsItsParentFlushed",
         [](const fs::path& r) {
             fs::create_directory(r / "keep/sub");
             put(r / "keep/sub/a", "a");
             flush(r / "keep/sub/a");
             flush(r / "keep/sub");
         },
         UNCHANGED},
        {"HardLinkIsAName",
         [](const fs::path& r) {
             fs::create_hard_link(r / "old.txt", r / "keep/link");
             flush(r / "keep");
         },
         {{"old.txt", "old"}, {"keep", "/"}, {"keep/link", "old"}}},
        {"KeepingNamesLosesUnflushedContent",
         [](const fs::path& r) {
             put(r / "tmp", "new");
             fs::rename(r / "tmp", r / "old.txt");
             put(r / "keep/flushed.txt", "flushed");
             flush(r / "keep/flushed.txt");
             fs::create_directory(r / "keep/sub");
         },
         {{"old.txt", ""}, {"keep", "/"}, {"keep/flushed.txt", "flushed"}, {"keep/sub", "/"}},
         PowerCutMount::Loss::ContentOnly},
        {"DurableWriteIsKeptWhole",
         [](const fs::path& r) {
             ASSERT_TRUE(storage::write_file_atomically(r / "old.txt", "new"));
         },
         {{"old.txt", "new"}, {"keep", "/"}}},
    };
}

class PowerCutFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto why = power_cut_unavailable()) GTEST_SKIP() << *why;
        fs::create_directories(backing / "keep");
        write_text(backing / "old.txt", "old");
        fs::create_directories(mount_point);
    }

    TempDir dir;
    fs::path backing = dir / "backing";
    fs::path mount_point = dir / "mount";
};

class PowerCut : public PowerCutFixture, public ::testing::WithParamInterface<CutCase> {};

TEST_P(PowerCut, LosesWhatWasNotFlushed) {
    auto mount = PowerCutMount::start(backing, mount_point);
    ASSERT_TRUE(mount) << mount.error();
    GetParam().act(mount->root());
    mount->cut(GetParam().loss);
    EXPECT_EQ(tree(mount->root()), GetParam().after_cut);
    // The backing folder is the disk before the mount and stays so.
    EXPECT_EQ(tree(backing), UNCHANGED);
}

INSTANTIATE_TEST_SUITE_P(Cases, PowerCut, ::testing::ValuesIn(cut_cases()), RowName{});

TEST_F(PowerCutFixture, BeforeTheCutEveryReaderSeesEveryChange) {
    auto mount = PowerCutMount::start(backing, mount_point);
    ASSERT_TRUE(mount) << mount.error();
    put(mount_point / "keep/new.txt", "new");
    fs::rename(mount_point / "old.txt", mount_point / "keep/moved.txt");
    EXPECT_EQ(tree(mount_point),
              (std::map<std::string, std::string>{
                  {"keep", "/"}, {"keep/new.txt", "new"}, {"keep/moved.txt", "old"}}));
    EXPECT_GT(mount->operations(), 0u);
}

TEST_F(PowerCutFixture, AfterTheFreezePointNothingChanges) {
    auto mount = PowerCutMount::start(backing, mount_point, 2);  // create, write
    ASSERT_TRUE(mount) << mount.error();
    int fd = ::open((mount_point / "keep/new.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "ab", 2), 2);
    EXPECT_TRUE(mount->frozen());
    EXPECT_EQ(::write(fd, "cd", 2), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(::fsync(fd), -1);
    ::close(fd);
    EXPECT_EQ(read_text(mount_point / "keep/new.txt"), "ab");
    EXPECT_EQ(mount->operations(), 2u);

    mount->cut();
    EXPECT_EQ(tree(mount_point), UNCHANGED);
    // After the cut the disk takes changes again.
    put(mount_point / "after.txt", "x");
    EXPECT_EQ(read_text(mount_point / "after.txt"), "x");
}

// The sweep's own check: a job that renames content it never flushed into
// place is caught at the crash point that keeps the name and not the bytes.
TEST_F(PowerCutFixture, TheSweepFindsARenameOfUnflushedContent) {
    const PowerCutJob job{
        "unflushed rename",
        [](const fs::path& b) { write_text(b / "old.txt", "old"); },
        [](const fs::path& r) {
            std::ofstream(r / "tmp", std::ios::binary) << "new";  // fails quietly once frozen
            std::error_code ignored;
            fs::rename(r / "tmp", r / "old.txt", ignored);
            int fd = ::open(r.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            (void)::fsync(fd);
            ::close(fd);
        },
        [](const fs::path& r) {
            const auto text = try_read_text(r / "old.txt");
            EXPECT_TRUE(text == "old" || text == "new") << "old.txt holds \"" << *text << "\"";
        },
    };
    ::testing::TestPartResultArray failures;
    SweepCounts counts;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        counts = sweep(job);
    }
    EXPECT_EQ(counts.operations, 4u);  // create, write, rename, fsync of the folder
    // Caught at the cut after the rename that keeps the name (or after the
    // folder's flush), and the sweep stops there.
    EXPECT_EQ(counts.recovered + 1, counts.tried);
    ASSERT_GT(failures.size(), 0);
    EXPECT_THAT(failures.GetTestPartResult(0).message(),
                ::testing::HasSubstr("unflushed rename: crash after operation"));
}

}  // namespace
}  // namespace kestrin::testing
