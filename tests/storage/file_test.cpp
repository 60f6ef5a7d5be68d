/*
 * Exercises File, the handle for reading and writing, along with ExclusiveLock and entry_kind. The
 * first tests follow the plain path: open or create, transfer bytes, flush, close, then compare
 * what is on disk. The later ones check refusals, where a link, a second hard link, a FIFO or a
 * folder stands at the name. In those, a file called "outside" holds known text, and reading it
 * back shows that no write was led into it.
 */
#include "storage/file.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <string>

#include "storage/exclusive_lock.h"
#include "storage/file_facts.h"
#include "storage/reading.h"
#include "test_support.h"

namespace kestrin::storage {
namespace {

namespace fs = std::filesystem;

// The span only views the text, so the text must outlive the call that uses it; literals do.
std::span<const char> bytes_of(std::string_view text) {
    return {text.data(), text.size()};
}

TEST(File, CreateTruncatesAndWritesEveryByte) {
    testing::TempDir dir;
    // The old content is longer than the new, so without truncation its tail would still follow
    // "new".
    testing::write_text(dir / "f", "a much longer old content");
    auto file = File::create(dir / "f");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write(bytes_of("new")));
    // An empty write succeeds and adds nothing.
    ASSERT_TRUE(file->write(bytes_of("")));
    ASSERT_TRUE(file->flush_to_disk());
    ASSERT_TRUE(file->close());
    EXPECT_EQ(testing::read_text(dir / "f"), "new");
}

TEST(File, ReadGivesTheBytesThenZero) {
    testing::TempDir dir;
    // The length is given because a string built from the bare literal would end at the zero byte.
    testing::write_text(dir / "f", std::string("a\0b", 3));
    auto file = File::open_read(dir / "f");
    ASSERT_TRUE(file);
    char buffer[16];
    EXPECT_EQ(file->read(buffer), 3u);
    EXPECT_EQ(std::string(buffer, 3), std::string("a\0b", 3));
    // Zero bytes with no error is how the end of the file is told apart from a failed read.
    EXPECT_EQ(file->read(buffer), 0u);
}

TEST(File, SeekMovesTheNextRead) {
    testing::TempDir dir;
    testing::write_text(dir / "f", "0123456789");
    auto file = File::open_read(dir / "f");
    ASSERT_TRUE(file);
    char buffer[4];
    // Ten bytes less three is offset 7. Only three bytes remain there, so the four-byte buffer is
    // filled in part.
    EXPECT_EQ(file->seek(-3, File::From::End), 7u);
    EXPECT_EQ(file->read(buffer), 3u);
    EXPECT_EQ(std::string(buffer, 3), "789");
    EXPECT_EQ(file->seek(2, File::From::Start), 2u);
    // From offset 2, one further is 3, so the next byte read is '3'.
    EXPECT_EQ(file->seek(1, File::From::Current), 3u);
    EXPECT_EQ(file->read(std::span(buffer, 1)), 1u);
    EXPECT_EQ(buffer[0], '3');
    // That read left the position at 4, and 4 - 20 would lie before the start of the file, so the
    // seek is refused.
    EXPECT_FALSE(file->seek(-20, File::From::Current));
}

TEST(File, ReadAtTakesItsOwnOffsetAndSizeIsTheLength) {
    testing::TempDir dir;
    testing::write_text(dir / "f", "0123456789");
    auto file = File::open_read(dir / "f");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), 10u);
    struct Row {
        std::uint64_t offset;
        std::size_t want;
        std::string got;
    };
    // At offset 7 only three of the four wanted bytes exist, and they are returned as a short
    // read. At the end (10) and past it (99) the result is zero bytes, not an error.
    for (const Row& row : {Row{0, 4, "0123"}, Row{7, 4, "789"}, Row{10, 4, ""}, Row{99, 4, ""}}) {
        SCOPED_TRACE(row.offset);
        char buffer[8];
        const auto got = file->read_at(row.offset, std::span(buffer, row.want));
        ASSERT_TRUE(got);
        EXPECT_EQ(std::string(buffer, *got), row.got);
    }
}

TEST(ExclusiveLock, OneHolderAtATimeAndFreedWhenItGoes) {
    testing::TempDir dir;
    {
        auto first = ExclusiveLock::try_acquire(dir / ".lock");
        ASSERT_TRUE(first);
        // Tried from the same process while first is alive. POSIX record locks taken with fcntl()
        // would grant this, so the lock must tell holders apart within one process too.
        const auto second = ExclusiveLock::try_acquire(dir / ".lock");
        ASSERT_FALSE(second);
        EXPECT_TRUE(ExclusiveLock::is_held_elsewhere(second.error()));
    }
    // The first holder went with the block above, although the lock file's name may still be in
    // use by then; only a live holder counts.
    EXPECT_TRUE(ExclusiveLock::try_acquire(dir / ".lock"));
    // A lock that cannot be opened because its folder is missing must not be mistaken for one that
    // somebody else holds.
    const auto unopenable = ExclusiveLock::try_acquire(dir / "absent" / ".lock");
    ASSERT_FALSE(unopenable);
    EXPECT_FALSE(ExclusiveLock::is_held_elsewhere(unopenable.error()));
}

TEST(File, OpeningFailsWithTheSystemsError) {
    testing::TempDir dir;
    EXPECT_EQ(File::open_read(dir / "absent").error(), std::errc::no_such_file_or_directory);
    // POSIX open() lets a folder be opened for reading, so this refusal has to be made by
    // open_read on such systems.
    EXPECT_FALSE(File::open_read(dir.path()));
    EXPECT_FALSE(File::create(dir / "missing" / "f"));
    testing::write_text(dir / "taken", "x");
    EXPECT_EQ(File::create_new(dir / "taken").error(), std::errc::file_exists);
    EXPECT_EQ(testing::read_text(dir / "taken"), "x");
}

#ifndef _WIN32
// A link planted where a file is about to be written must not lead the write
// elsewhere: create() refuses it, create_new() does not open through it, even
// when the link dangles.
TEST(File, WritingNeverFollowsALinkAtTheName) {
    testing::TempDir dir;
    testing::write_text(dir / "outside", "precious");
    fs::create_symlink(dir / "outside", dir / "link");
    fs::create_symlink(dir / "nowhere", dir / "dangling");

    EXPECT_FALSE(File::create(dir / "link"));
    EXPECT_FALSE(File::create_new(dir / "link"));
    EXPECT_FALSE(File::create_new(dir / "dangling"));
    EXPECT_EQ(testing::read_text(dir / "outside"), "precious");
    // Had either call created a file through the dangling link, it would have appeared under this
    // name.
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
}
#endif

// A file of its own is written only under its one name: a hard link to a
// file elsewhere is neither truncated nor appended to, though it may be read.
TEST(File, AnOwnFileWithOtherNamesIsNeverWrittenThrough) {
    testing::TempDir dir;
    testing::write_text(dir / "outside", "precious");
    fs::create_hard_link(dir / "outside", dir / "partial");
    testing::write_text(dir / "plain", "plain");

    // The entry is a regular file, but it shares its data with outside and so has two names; that
    // alone makes it other.
    EXPECT_EQ(entry_kind(dir / "partial"), EntryKind::other);
    EXPECT_EQ(entry_kind(dir / "plain"), EntryKind::own_file);
    EXPECT_EQ(entry_kind(dir / "absent"), EntryKind::none);
    EXPECT_EQ(File::create(dir / "partial", Entry::own_file).error(), FileRefusal::has_other_names);
    EXPECT_EQ(File::open_append(dir / "partial", Entry::own_file).error(),
              FileRefusal::has_other_names);
    // Reading cannot change the shared data, so the second name does not matter here.
    EXPECT_TRUE(File::open_read(dir / "partial", Entry::own_file));
    EXPECT_EQ(testing::read_text(dir / "outside"), "precious");

    // The same mode on a file with a single name truncates and writes as usual.
    auto plain = File::create(dir / "plain", Entry::own_file);
    ASSERT_TRUE(plain);
    ASSERT_TRUE(plain->write(bytes_of("new")));
    ASSERT_TRUE(plain->close());
    EXPECT_EQ(testing::read_text(dir / "plain"), "new");
}

#ifndef _WIN32
// Nothing but a regular file at the name opens as a file of its own, and
// nothing there is waited on: a FIFO that no one writes or reads, a link to
// a device, a link to a regular file elsewhere.
TEST(File, AnOwnFileIsARegularFileAtTheNameAndNothingElseIsWaitedOn) {
    testing::TempDir dir;
    testing::write_text(dir / "outside", "precious");
    // A plain blocking open of a FIFO waits for the other end. Nobody opens it here, so an open
    // that waited would hang the test.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Reads from /dev/zero never reach an end, so following this link could also keep a reader
    // busy for good.
    fs::create_symlink("/dev/zero", dir / "device");
    fs::create_symlink(dir / "outside", dir / "link");
    fs::create_directory(dir / "folder");
    for (const char* name : {"fifo", "device", "link", "folder"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(entry_kind(dir / name), EntryKind::other);
        EXPECT_EQ(File::open_read(dir / name, Entry::own_file).error(),
                  FileRefusal::not_a_regular_file);
        // Only the read above pins the exact refusal; for the two writing modes any error will do.
        EXPECT_FALSE(File::create(dir / name, Entry::own_file));
        EXPECT_FALSE(File::open_append(dir / name, Entry::own_file));
        EXPECT_FALSE(file_facts(dir / name));
    }
    EXPECT_EQ(testing::read_text(dir / "outside"), "precious");
    // The file itself has facts, so their absence for "link" comes from the link and not from what
    // it points to.
    EXPECT_TRUE(file_facts(dir / "outside"));
}
#endif

TEST(File, MovedHandleKeepsWritingAndTheOldOneIsEmpty) {
    testing::TempDir dir;
    auto created = File::create(dir / "f");
    ASSERT_TRUE(created);
    // The handle moves into a second File, while created still holds the emptied one. Closing that
    // one must succeed and leave the moved handle alone.
    File moved = std::move(*created);
    ASSERT_TRUE(moved.write(bytes_of("kept")));
    ASSERT_TRUE(moved.close());
    ASSERT_TRUE(created->close());  // nothing left to close
    EXPECT_EQ(testing::read_text(dir / "f"), "kept");
}

}  // namespace
}  // namespace kestrin::storage
