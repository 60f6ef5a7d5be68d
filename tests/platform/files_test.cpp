/*
 * Exercises reading, writing and atomic replacement of files against real temporary folders.
 * Success is judged by the target's content and by the number of entries left beside it, failure
 * by the returned error text. A Windows-only part holds the target open to see how replacement
 * copes with a sharing conflict.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/paths.h"
#include "platform/unicode.h"
#include "test_support.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kestrin::platform {
namespace {

TEST(Files, ReplaceAtomicallyWritesAndLeavesNoTemporary) {
    testing::TempDir dir;
    const auto target = dir / "session.toml";
    ASSERT_TRUE(replace_file_atomically(target, "first"));
    // The second call covers a target that already exists, which the first does not.
    ASSERT_TRUE(replace_file_atomically(target, "second"));
    EXPECT_EQ(testing::read_text(target), "second");
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(Files, ReplaceIntoMissingFolderFailsAndNamesThePath) {
    testing::TempDir dir;
    // The parent folder is not created on demand, and the failure comes back in the result with
    // the path in its text.
    const auto result = replace_file_atomically(dir / "missing" / "x.toml", "x");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("missing"), std::string::npos) << result.error();
}

TEST(Files, ReadFailsOnFolderAndMissingFile) {
    testing::TempDir dir;
    EXPECT_FALSE(read_file(dir.path()));
    EXPECT_FALSE(read_file(dir / "absent"));
    // The explicit length keeps the zero byte and what follows it; built from the bare literal,
    // the string would end after "a".
    testing::write_text(dir / "f", std::string("a\0b", 3));
    EXPECT_EQ(read_file(dir / "f"), std::string("a\0b", 3));
}

// Counts direct entries only, without descending into subfolders. The iterator throws if the
// folder cannot be opened.
int count_entries(const std::filesystem::path& folder) {
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++entries;
    return entries;
}

// Names outside any ANSI code page: on Windows only the wide-character API reaches them.
TEST(Files, ReadWriteAndReplaceUnderNonAsciiNames) {
    testing::TempDir dir;
    const auto folder = dir.path() / path_from_utf8("Juegos \u00D1and\u00FA \u4E2D");
    std::filesystem::create_directory(folder);
    const auto target = folder / path_from_utf8("sesi\u00F3n \U0001F3AE.toml");
    ASSERT_TRUE(write_file(target, "old"));
    ASSERT_TRUE(replace_file_atomically(target, "new"));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(count_entries(folder), 1);
    EXPECT_EQ(file_name_text(target), "sesi\u00F3n \U0001F3AE.toml");
}

#ifdef _WIN32
struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

Handle open_for_reading(const std::filesystem::path& path) {
    // FILE_SHARE_DELETE is left out on purpose of the test: with it, the open handle would no
    // longer stand in the way of the replacement.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, which is not null. Mapping it to
    // nullptr lets ASSERT_TRUE catch the failure and keeps unique_ptr from calling the closer.
    return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// Windows refuses to replace a file that another thread has open. A reader
// that lets go soon must not cost the save; one that never does fails it
// cleanly: old content kept, no temporary left, the system's text in the message.
TEST(Files, ReplaceWaitsBrieflyForAReaderOfTheTarget) {
    testing::TempDir dir;
    const auto target = dir / "session.toml";
    ASSERT_TRUE(write_file(target, "old"));

    Handle reader = open_for_reading(target);
    ASSERT_TRUE(reader);
    std::thread release([&reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        reader.reset();
    });
    const auto replaced = replace_file_atomically(target, "new");
    // Join before any ASSERT: a failed one returns from the test, and destroying a thread that is
    // still joinable ends the process. It also ends the other thread's use of reader.
    release.join();
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(count_entries(dir.path()), 1);

    Handle stubborn = open_for_reading(target);
    ASSERT_TRUE(stubborn);
    // This handle stays open until the call returns, so the replacement has to give up by itself.
    const auto refused = replace_file_atomically(target, "newer");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("session.toml"), std::string::npos) << refused.error();
    EXPECT_TRUE(is_valid_utf8(refused.error())) << refused.error();
    stubborn.reset();
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(count_entries(dir.path()), 1);
}
#endif

}  // namespace
}  // namespace kestrin::platform
