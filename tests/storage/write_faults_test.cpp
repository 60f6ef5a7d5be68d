/*
 * Checks the tools that make writes fail on demand, and then that durable writes survive such
 * failures. FailAfterBytes wraps a ByteSink and stops it at a byte limit; WriteFaultDrill does the
 * like to files created under a folder while the drill is alive. The last tests set a drilled
 * fault beside a real full disk, and both must leave the old copy and nothing else.
 */
#include "storage/write_faults.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "small_disk.h"
#include "storage/durable_write.h"
#include "storage/file.h"
#include "test_support.h"

namespace kestrin::storage {
namespace {

namespace fs = std::filesystem;

std::span<const char> bytes_of(std::string_view text) {
    return {text.data(), text.size()};
}

// Accepts whatever it is given and keeps it, so the tests can see exactly which bytes got past the
// limit.
struct Collect final : ByteSink {
    std::string bytes;
    IoStatus write(std::span<const char> part) override {
        bytes.append(part.data(), part.size());
        return {};
    }
};

TEST(FailAfterBytes, PassesBytesUpToTheLimitThenFailsEveryWrite) {
    struct Case {
        std::uint64_t limit;
        std::vector<std::string> writes;
        std::string passed;
        std::size_t failing_write;  // index of the first failing write; writes.size() when none
    };
    // With limit 5, "abc" leaves room for two bytes, so "def" passes "de" and fails at index 1.
    // With limit 6, "def" ends exactly on the limit and succeeds, and "g" fails at index 2. An
    // empty write succeeds even at limit 0.
    const std::vector<Case> cases = {
        {0, {"abc"}, "", 0},
        {0, {""}, "", 1},
        {5, {"abc", "def", "g"}, "abcde", 1},
        {6, {"abc", "def", "g"}, "abcdef", 2},
        {100, {"abc", "def"}, "abcdef", 2},
    };
    for (const Case& c : cases) {
        Collect inner;
        FailAfterBytes sink(inner, c.limit);
        // Starts at the number of writes, which stands for no failure; the check below keeps the
        // first failing index and ignores later ones.
        std::size_t failed_at = c.writes.size();
        for (std::size_t i = 0; i < c.writes.size(); ++i) {
            const auto written = sink.write(bytes_of(c.writes[i]));
            if (!written) {
                EXPECT_TRUE(is_disk_full(written.error()));
                if (failed_at == c.writes.size()) failed_at = i;
            }
        }
        EXPECT_EQ(inner.bytes, c.passed) << "limit " << c.limit;
        EXPECT_EQ(sink.passed(), c.passed.size());
        EXPECT_EQ(failed_at, c.failing_write) << "limit " << c.limit;
    }
}

TEST(FailAfterBytes, CarriesTheErrorItWasGiven) {
    Collect inner;
    // Without the third argument, as in the test above, the error is a full disk; the one given
    // here must replace it.
    FailAfterBytes sink(inner, 1, std::make_error_code(std::errc::io_error));
    const auto written = sink.write(bytes_of("ab"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), std::errc::io_error);
    EXPECT_FALSE(is_disk_full(written.error()));
}

TEST(WriteFaultDrill, ReachesOnlyFilesCreatedUnderItsFolder) {
    testing::TempDir dir;
    fs::create_directories(dir / "drilled" / "deep");
    WriteFaultDrill drill(dir / "drilled", 4);

    auto inside = File::create(dir / "drilled" / "deep" / "f");
    ASSERT_TRUE(inside);
    ASSERT_TRUE(inside->write(bytes_of("abc")));
    // Three of the four bytes are used up, so "d" reaches the file before the write fails. A
    // failed write may thus leave part of its bytes behind.
    const auto crossing = inside->write(bytes_of("def"));
    ASSERT_FALSE(crossing);
    EXPECT_TRUE(is_disk_full(crossing.error()));
    ASSERT_TRUE(inside->close());
    EXPECT_EQ(testing::read_text(dir / "drilled" / "deep" / "f"), "abcd");

    auto outside = File::create(dir / "free");
    ASSERT_TRUE(outside);
    EXPECT_TRUE(outside->write(bytes_of("not limited at all")));
    // The file outside the folder is neither limited nor counted.
    EXPECT_EQ(drill.files_reached(), 1);
}

// A durable write that fails keeps the old copy and leaves no temporary, for
// a drilled fault and for a real full disk alike.
TEST(WriteFaultDrill, AFailedDurableWriteKeepsTheOldCopy) {
    testing::TempDir dir;
    ASSERT_TRUE(write_file_atomically(dir / "manifest.pb", "old"));
    {
        // The old copy is written before the drill starts, so the limit of 2 bytes meets only the
        // new content.
        WriteFaultDrill drill(dir.path(), 2);
        const auto written = write_file_atomically(dir / "manifest.pb", "new bytes");
        ASSERT_FALSE(written);
        EXPECT_TRUE(is_disk_full(written.error()));
    }
    EXPECT_EQ(testing::read_text(dir / "manifest.pb"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(DiskFull, ARealFullDiskIsRecognisedAndCleanedUp) {
    testing::SmallDisk disk(256 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.skip_reason();
    ASSERT_TRUE(write_file_atomically(disk / "kept", "old"));

    // 1 MiB cannot fit on a 256 KiB disk, so the failure comes from the system itself and must be
    // recognised just as the drilled one is.
    const auto written = write_file_atomically(disk / "kept", std::string(1024 * 1024, 'x'));
    ASSERT_FALSE(written);
    EXPECT_TRUE(is_disk_full(written.error())) << written.error().message();
    EXPECT_EQ(testing::read_text(disk / "kept"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(disk.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace kestrin::storage
