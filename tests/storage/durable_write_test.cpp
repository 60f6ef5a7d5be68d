/*
 * Checks that write_file_atomically either puts the whole new content at the target or leaves the
 * old file as it was, with no temporary beside it in both cases. The moves built on the same idea,
 * move_file_replacing and move_folder, are checked for what they replace and what they refuse.
 * Leftovers are found by counting folder entries after each write. The Windows part adds a file
 * held open by a reader, which blocks the replacement, and the form of temporary names.
 */
#include "storage/durable_write.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/unicode.h"
#include "storage/reading.h"
#include "test_support.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kestrin::storage {
namespace {

namespace fs = std::filesystem;

// Counts direct children only, files and folders alike. A temporary left beside its target
// therefore shows up as one entry too many.
int count_entries(const fs::path& folder) {
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
    return entries;
}

TEST(DurableWrite, ReplacesTheTargetAndLeavesNoTemporary) {
    testing::TempDir dir;
    const auto target = dir / "session.toml";
    ASSERT_TRUE(write_file_atomically(target, "first"));
    ASSERT_TRUE(write_file_atomically(target, "second"));
    ASSERT_TRUE(write_file_atomically(dir / "empty", ""));
    EXPECT_EQ(testing::read_text(target), "second");
    EXPECT_EQ(testing::read_text(dir / "empty"), "");
    // Three writes went to two names, so anything above two is a leftover.
    EXPECT_EQ(count_entries(dir.path()), 2);
}

TEST(DurableWrite, IntoAMissingFolderFailsAndLeavesNothing) {
    testing::TempDir dir;
    const auto result = write_file_atomically(dir / "missing" / "x.toml", "x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(count_entries(dir.path()), 0);
}

// Names outside any ANSI code page: on Windows only the wide-character API reaches them.
TEST(DurableWrite, WorksUnderNonAsciiNames) {
    testing::TempDir dir;
    const auto folder = dir.path() / platform::path_from_utf8("Juegos \u00D1and\u00FA \u4E2D");
    fs::create_directory(folder);
    const auto target = folder / platform::path_from_utf8("sesi\u00F3n \U0001F3AE.toml");
    ASSERT_TRUE(write_file_atomically(target, "old"));
    ASSERT_TRUE(write_file_atomically(target, "new"));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(count_entries(folder), 1);
}

#ifndef _WIN32
// The rename replaces the link itself: the file it pointed at keeps its bytes.
TEST(DurableWrite, ReplacesALinkAtTheTargetInsteadOfWritingThroughIt) {
    testing::TempDir dir;
    testing::write_text(dir / "outside", "precious");
    fs::create_directory(dir / "client");
    fs::create_symlink(dir / "outside", dir / "client" / "client.toml");

    ASSERT_TRUE(write_file_atomically(dir / "client" / "client.toml", "version = \"2\""));
    EXPECT_EQ(testing::read_text(dir / "outside"), "precious");
    // is_symlink looks at the name itself without following it, so this shows that a regular file
    // took the link's place.
    EXPECT_FALSE(fs::is_symlink(dir / "client" / "client.toml"));
    EXPECT_EQ(testing::read_text(dir / "client" / "client.toml"), "version = \"2\"");
}
#endif

TEST(DurableWrite, MovesReplaceFilesButNeverFolders) {
    testing::TempDir dir;
    testing::write_text(dir / "new", "new");
    testing::write_text(dir / "old", "old");
    ASSERT_TRUE(move_file_replacing(dir / "new", dir / "old"));
    EXPECT_EQ(testing::read_text(dir / "old"), "new");
    EXPECT_FALSE(fs::exists(dir / "new"));

    fs::create_directories(dir / "a" / "inner");
    fs::create_directory(dir / "b");
    // The target b is empty, and POSIX rename() would accept an empty folder as a target.
    // move_folder has to refuse it all the same and leave a with its content.
    EXPECT_FALSE(move_folder(dir / "a", dir / "b"));
    EXPECT_TRUE(fs::exists(dir / "a" / "inner"));
    ASSERT_TRUE(move_folder(dir / "a", dir / "c"));
    EXPECT_TRUE(fs::exists(dir / "c" / "inner"));
    EXPECT_FALSE(fs::exists(dir / "a"));
}

#ifdef _WIN32
// unique_ptr calls this for non-null handles only, which is why a failed open must be stored as
// null.
struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The share mode leaves out FILE_SHARE_DELETE, so Windows refuses to replace or delete the file
// while this handle is open. CreateFileW reports failure as INVALID_HANDLE_VALUE, which is not
// null; it is turned into null so that the Handle tests false and nothing is closed.
Handle open_for_reading(const fs::path& path) {
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// Windows refuses to replace a file that another thread has open. A reader
// that lets go soon must not cost the save; one that never does fails it
// cleanly: old content kept, no temporary left.
// The name a temporary gets says whose it is and for which file; only names of
// exactly that form are taken for one.
TEST(DurableWrite, TemporaryNamesSayTheirTargetAndProcess) {
    const auto name = platform::file_name_text(temporary_beside(fs::path("data") / "manifest.pb"));
    const auto parsed = parse_temporary_name(name);
    ASSERT_TRUE(parsed) << name;
    EXPECT_EQ(parsed->target, "manifest.pb");
    EXPECT_EQ(parsed->process_id, platform::current_process_id());

    const auto other = parse_temporary_name("version.txt.tmp-4242-7");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->target, "version.txt");
    EXPECT_EQ(other->process_id, 4242u);
    // The rows each break one part of the form: no suffix, an empty target, no second number, an
    // empty process id, an empty second number, a letter for the id, text after the end, and an id
    // too large for 64 bits.
    for (const char* not_one :
         {"version.txt", ".tmp-1-2", "version.txt.tmp-1", "version.txt.tmp--2",
          "version.txt.tmp-1-", "version.txt.tmp-a-2", "version.txt.tmp-1-2x",
          "version.txt.tmp-99999999999999999999999-1"}) {
        EXPECT_FALSE(parse_temporary_name(not_one)) << not_one;
    }
}

TEST(DurableWrite, ReplaceWaitsBrieflyForAReaderOfTheTarget) {
    testing::TempDir dir;
    const auto target = dir / "session.toml";
    ASSERT_TRUE(write_file_atomically(target, "old"));

    Handle reader = open_for_reading(target);
    ASSERT_TRUE(reader);
    // The reader lets go after about 50 ms, so the write below passes only if it keeps trying for
    // that long.
    std::thread release([&reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        reader.reset();
    });
    const auto replaced = write_file_atomically(target, "new");
    // Joined before any ASSERT can return from the test: destroying a thread that is still
    // joinable ends the program.
    release.join();
    ASSERT_TRUE(replaced) << system_error_text(replaced.error());
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(count_entries(dir.path()), 1);

    // This handle is released by the same thread that writes, after the write has returned, so the
    // write has to give up by itself.
    Handle stubborn = open_for_reading(target);
    ASSERT_TRUE(stubborn);
    const auto refused = write_file_atomically(target, "newer");
    ASSERT_FALSE(refused);
    // The system's own message may be in the user's language; it must still come out as UTF-8.
    EXPECT_TRUE(platform::is_valid_utf8(system_error_text(refused.error())));
    stubborn.reset();
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(count_entries(dir.path()), 1);
}
#endif

}  // namespace
}  // namespace kestrin::storage
