/*
 * These tests write archives in each supported format, unpack them with extract and check both the
 * returned result and what ended up on disk. The fixture places the destination in a box directory
 * next to a sentinel file, and expect_nothing_outside later inspects both for traces of an escaped
 * entry. Tests that loop over kFormats call fresh_destination, or clear their own folder, before
 * each extraction, so that no round sees the files of the one before. Failures are recognised by
 * message: first the stage prefix from the format table, then text about the entry.
 */
#include "unpack/extract.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "archive_maker.h"
#include "platform/paths.h"
#include "platform/target.h"
#include "regex_matchers.h"
#include "small_disk.h"
#include "storage/write_faults.h"
#include "test_support.h"

namespace kestrin::unpack {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using testing::ArchiveFormat;
using testing::ContainsPattern;
using testing::device_entry;
using testing::executable_entry;
using testing::fifo_entry;
using testing::file_entry;
using testing::folder_entry;
using testing::hardlink_entry;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::symlink_entry;

// Both kinds of link are allowed here, so a link refused under this policy was refused for its
// target, its name or the platform, not for the policy.
constexpr Policy kEverything{.hard_links = true, .symbolic_links = true};

// The fixed seed gives the same bytes on every run, and pseudo-random bytes barely shrink under
// compression, so an archive of them stays about as long as its content.
std::string incompressible(std::size_t size) {
    std::mt19937 random(11);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// The file name does two jobs. Its ending selects the format, because most tests call extract
// without naming one, and its "c." start is what expect_nothing_outside tolerates beside the box.
// A new row has to satisfy both.
struct FormatCase {
    ArchiveFormat format;
    const char* file_name;
    const char* stage;  // the prefix of an entry's failure
};
const FormatCase kFormats[] = {{ArchiveFormat::TarZst, "c.tar.zst", "untar: "},
                               {ArchiveFormat::TarGz, "c.tar.gz", "untar: "},
                               {ArchiveFormat::Zip, "c.zip", "unzip: "}};

// The destination sits in {tmp}/box beside a file that must never change;
// {tmp} itself holds only the archive.
class Unpack : public ::testing::Test {
  protected:
    // Creating the destination also creates the box, which is its parent.
    void SetUp() override {
        fs::create_directories(destination);
        testing::write_text(outside, "original");
    }

    // The sentinel is deliberately not rewritten here: damage done in one round of a loop still
    // shows in the checks of later rounds. Removing the tree deletes symbolic links themselves and
    // does not follow them.
    void fresh_destination() {
        fs::remove_all(destination);
        fs::create_directory(destination);
    }

    // Fails the test when anything besides the destination and the sentinel
    // appeared in the box or above it, when the sentinel changed, or when a
    // link in the destination resolves to a place outside it.
    void expect_nothing_outside() const {
        // The listing is compared as a whole set, so a missing sentinel or destination fails the
        // check just as an extra file does.
        std::set<std::string> names;
        for (const auto& item : fs::directory_iterator(box)) {
            names.insert(item.path().filename().string());
        }
        EXPECT_EQ(names, (std::set<std::string>{"outside.txt", "staging"}));
        for (const auto& item : fs::directory_iterator(dir.path())) {
            EXPECT_TRUE(item.path() == box || item.path().filename().string().starts_with("c."))
                << "unexpected " << item.path();
        }
        EXPECT_EQ(testing::read_text(outside), "original");
        // The root is made canonical because the temporary directory may itself be reached through
        // a link; otherwise resolved targets would not share its prefix.
        const fs::path root = fs::canonical(destination);
        // By default this iterator does not descend through directory links, so a link to "."
        // cannot make the walk endless, yet the link itself is still visited.
        for (const auto& item : fs::recursive_directory_iterator(destination)) {
            if (!item.is_symlink()) continue;
            std::error_code ec;
            // The weak form accepts a path whose last part does not exist, so a dangling link is
            // not reported as an error here.
            const fs::path resolved = fs::weakly_canonical(item.path(), ec);
            // With the root at /t/box/staging, a link resolving to /t/box/outside.txt gives
            // "../outside.txt", whose first component fails the check. A link to the root itself
            // gives ".", which passes.
            const auto relative = resolved.lexically_relative(root);
            EXPECT_TRUE(!ec && !relative.empty() && *relative.begin() != "..")
                << item.path() << " leads to " << resolved;
        }
    }

    // Members are initialised in the order they are declared, and each path is built from one
    // above it, so this order must be kept.
    testing::TempDir dir;
    fs::path box = dir / "box";
    fs::path destination = box / "staging";
    fs::path outside = box / "outside.txt";
};

// The "./" entry stands for the destination itself and must be accepted although that folder
// already exists. The folders bin, lib and música have no entries of their own, so extraction has
// to create them as parents of the files.
TEST_F(Unpack, EveryFormatKeepsFilesFoldersLinksAndExecutableBits) {
    for (const FormatCase& f : kFormats) {
        SCOPED_TRACE(f.file_name);
        fresh_destination();
        std::vector<ArchiveEntry> entries = {
            folder_entry("./"),
            executable_entry("./bin/game", "game bytes"),
            file_entry("lib/libfoo.so.1.2", "library"),
            file_entry("música/canción.txt", "ñ"),
        };
        if (platform::UNPACKS_SYMBOLIC_LINKS) {
            // A target may end at another link, as lib/libfoo.so does, and may go up with ".." as
            // long as it stays inside: bin/lib leads from bin to the top and down to lib. A target
            // that does not exist is accepted too. Passing through a link as if it were a folder
            // is what the crafted archives show being refused.
            entries.insert(entries.end(),
                           {
                               // Links to links, before and after what they point at.
                               symlink_entry("lib/libfoo.so", "libfoo.so.1"),
                               symlink_entry("lib/libfoo.so.1", "libfoo.so.1.2"),
                               symlink_entry("game", "bin/../bin/game"),
                               symlink_entry("bin/lib", "../lib"),
                               symlink_entry("bin/here", "."),
                               symlink_entry("dangling", "not-there"),
                           });
        }
        // The hard link follows its file because one placed earlier is refused. It says "bin/game"
        // while the file was stored as "./bin/game", so both spellings must reach the same path.
        if (f.format != ArchiveFormat::Zip)
            entries.push_back(hardlink_entry("bin/again", "bin/game"));
        testing::write_archive(dir / f.file_name, f.format, entries);
        const auto result = extract(dir / f.file_name, destination, kEverything);
        ASSERT_TRUE(result) << result.error().message;
        if (platform::UNPACKS_SYMBOLIC_LINKS) {
            EXPECT_EQ(testing::read_text(destination / "lib/libfoo.so"), "library");
            EXPECT_EQ(testing::read_text(destination / "game"), "game bytes");
            // This read crosses two links: bin/lib leads to the folder lib, and libfoo.so.1 there
            // leads to libfoo.so.1.2.
            EXPECT_EQ(testing::read_text(destination / "bin/lib/libfoo.so.1"), "library");
            // The link itself is examined, since an ordinary existence check would follow it and
            // find nothing.
            EXPECT_TRUE(fs::is_symlink(destination / "dangling"));
        }
        // The name is converted explicitly because on Windows a path built from a narrow string is
        // read in the system's code page, which need not be UTF-8.
        EXPECT_EQ(testing::read_text(destination / platform::path_from_utf8("música/canción.txt")),
                  "ñ");
        // Both directions matter: the bit must be kept on the executable and must not appear on
        // the plain file.
        if (testing::kExecuteBits) {
            const auto exec = fs::perms::owner_exec;
            EXPECT_EQ(fs::status(destination / "bin/game").permissions() & exec, exec);
            EXPECT_EQ(fs::status(destination / "lib/libfoo.so.1.2").permissions() & exec,
                      fs::perms::none);
        }
        if (f.format != ArchiveFormat::Zip) {
            // Equivalence means the same file on disk, so a copy with equal bytes would fail.
            EXPECT_TRUE(fs::equivalent(destination / "bin/again", destination / "bin/game"));
        }
        expect_nothing_outside();
    }
}

// GNU tar stores a short name's bytes as they are, with nothing saying they
// are UTF-8; they must not be read in the system's code page.
TEST_F(Unpack, TarNamesWithoutACharsetAreUtf8) {
    // The members are put together by hand to control the exact header bytes. In a tar header,
    // type '5' marks a folder and '0' a regular file.
    testing::write_text(
        dir / "c.tar.zst",
        testing::zstd_compressed(testing::raw_tar_member("música/", '5', "") +
                                 testing::raw_tar_member("música/canción.txt", '0', "ñ") +
                                 testing::tar_end()));
    const auto result = extract(dir / "c.tar.zst", destination, kEverything);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(testing::read_text(destination / platform::path_from_utf8("música/canción.txt")),
              "ñ");
    expect_nothing_outside();
}

// Windows builds refuse every symbolic link entry, even where the policy
// allows links; elsewhere the same archive unpacks.
TEST_F(Unpack, SymbolicLinksOnlyWhereThePlatformUnpacksThem) {
    for (const FormatCase& f : kFormats) {
        SCOPED_TRACE(f.file_name);
        fresh_destination();
        testing::write_archive(dir / f.file_name, f.format,
                               {file_entry("f", "x"), symlink_entry("l", "f")});
        const auto result = extract(dir / f.file_name, destination, kEverything);
        if (platform::UNPACKS_SYMBOLIC_LINKS) {
            EXPECT_TRUE(result) << result.error().message;
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message,
                      std::string(f.stage) +
                          "entry 'l' is a symbolic link, which Windows builds "
                          "never unpack");
            // The status is taken from the link itself, so even a link whose target is missing
            // would be noticed.
            EXPECT_FALSE(fs::exists(fs::symlink_status(destination / "l")));
        }
        expect_nothing_outside();
    }
}

// Archives made to get something outside the destination, or through a link,
// or over something else. Each must fail at the entry's stage and leave
// nothing outside; links left by a partial extraction all stay inside.
TEST_F(Unpack, CraftedArchivesFailAndNothingLandsOutside) {
    // The path lies in the box, so if an absolute name were honoured, the new file would show up
    // in the listing made by expect_nothing_outside.
    const std::string absolute = (box / "evil.txt").string();
    struct Case {
        std::string label;
        std::vector<ArchiveEntry> entries;
        std::string error;      // a pattern found in the message after the stage
        bool tar_only = false;  // ZIP cannot say it
    };
    // From the destination, "a/../../evil.txt" leads into the box, and so does "../.." seen from
    // sub. The rows expecting "in the archive twice" pair files, folders and links under one name:
    // the later entry is refused and never replaces the earlier one. In "link then a file through
    // it", the path out/evil.txt needs a folder where a link already holds the name. The hard link
    // rows share one message, since the target has to be a regular file that an earlier entry
    // unpacked.
    const std::vector<Case> cases = {
        {"parent component",
         {file_entry("ok", "x"), file_entry("a/../../evil.txt", "x")},
         "climbs out"},
        // On Windows the drive letter is what is refused first.
        {"absolute name", {file_entry(absolute, "x")}, "is an absolute name|a drive or stream"},
        {"backslash name", {file_entry("..\\evil.txt", "x")}, "path separator|climbs out"},
        {"file replacing the destination", {symlink_entry(".", "..")}, "replace the destination"},
        {"absolute link", {symlink_entry("out", box.string())}, "absolute name"},
        {"link climbing out",
         {folder_entry("sub/"), symlink_entry("sub/out", "../..")},
         "points outside"},
        // Each link alone looks harmless as text: d/s is the top, and x is d/s/..
        {"chain of links",
         {folder_entry("d/"), symlink_entry("d/s", ".."), symlink_entry("x", "d/s/.."),
          symlink_entry("y", "x/x/x/outside.txt")},
         "points through 'd/s'"},
        {"link through a later link",
         {symlink_entry("a", "b/../../outside.txt"), symlink_entry("b", ".")},
         "points through 'b'"},
        {"link then a file through it",
         {folder_entry("real/"), symlink_entry("out", "real"), file_entry("out/evil.txt", "x")},
         "in the archive twice"},
        {"link then a file of its name",
         {file_entry("f", "x"), symlink_entry("out", "f"), file_entry("out", "overwritten")},
         "in the archive twice"},
        {"file then a link of its name",
         {file_entry("out", "mine"), symlink_entry("out", "elsewhere")},
         "in the archive twice"},
        {"file twice", {file_entry("same", "a"), file_entry("same", "b")}, "in the archive twice"},
        {"file where a folder is",
         {folder_entry("d/"), file_entry("d", "x")},
         "in the archive twice"},
        {"folder where a file is",
         {file_entry("d", "x"), file_entry("d/e", "x")},
         "goes through 'd', which is not a folder"},
        {"hard link to a link",
         {file_entry("f", "x"), symlink_entry("l", "f"), hardlink_entry("h", "l")},
         "does not point at a file",
         true},
        {"hard link outside",
         {hardlink_entry("h", "../outside.txt")},
         "does not point at a file",
         true},
        {"hard link by absolute name",
         {hardlink_entry("h", outside.string())},
         "does not point at a file",
         true},
        {"hard link before its file",
         {hardlink_entry("h", "f"), file_entry("f", "x")},
         "does not point at a file",
         true},
        // libarchive's ZIP reader makes a pipe a plain empty file.
        {"named pipe", {fifo_entry("pipe")}, "neither a file, a folder nor a link", true},
        {"device", {device_entry("null")}, "neither a file, a folder nor a link"},
    };
    for (const FormatCase& f : kFormats) {
        for (const Case& c : cases) {
            if (c.tar_only && f.format == ArchiveFormat::Zip) continue;
            SCOPED_TRACE(std::string(f.file_name) + ": " + c.label);
            fresh_destination();
            const fs::path archive = dir / f.file_name;
            testing::write_archive(archive, f.format, c.entries);

            const auto result = extract(archive, destination, kEverything);
            fs::remove(archive);
            // This has to be fatal, because the checks below read the error, which exists only on
            // failure. It also ends the whole test, so later cases do not run.
            ASSERT_FALSE(result);
            EXPECT_THAT(result.error().message, StartsWith(f.stage));
            // Where no symbolic link is unpacked, the first one may be what fails.
            const bool has_link = std::ranges::any_of(c.entries, [](const ArchiveEntry& e) {
                return e.kind == ArchiveEntry::Kind::SymbolicLink;
            });
            // The row's own pattern stays in the alternation, so the test does not fix which check
            // comes first. In "hard link to a link", for example, a Windows build already stops at
            // 'l' and never reaches 'h'.
            EXPECT_THAT(result.error().message,
                        ContainsPattern(platform::UNPACKS_SYMBOLIC_LINKS || !has_link
                                            ? c.error
                                            : c.error + "|is a symbolic link, which Windows"));
            // A refused entry must not look like a lack of space, which is reported through this
            // flag.
            EXPECT_FALSE(result.error().disk_full);
            expect_nothing_outside();
        }
    }
}

// Names Windows cannot store are refused where the rule is Windows': always
// under the portable rule, and under the local one on Windows only. A name
// that repeats an earlier one is refused under both, everywhere.
TEST_F(Unpack, NamesFollowTheRuleOfThePolicy) {
    // Each name breaks a different Windows rule: a colon marks a drive or stream, CON and AUX are
    // device names even with an extension, a trailing dot is dropped, and angle brackets are
    // reserved characters.
    const char* const windows_only[] = {"C:evil.txt", "bin/CON", "aux.txt", "ends in a dot.",
                                        "a<b>"};
    for (const FormatCase& f : kFormats) {
        for (const NameRule rule : {NameRule::Local, NameRule::Portable}) {
            const Policy policy{.names = rule};
            // The expected outcome depends only on the rule and the build, so the five names share
            // it.
            const bool refused = rule == NameRule::Portable || platform::IS_WINDOWS;
            for (const char* name : windows_only) {
                SCOPED_TRACE(std::string(f.file_name) + ": " + name +
                             (rule == NameRule::Portable ? " (portable)" : " (local)"));
                fresh_destination();
                const fs::path archive = dir / f.file_name;
                testing::write_archive(archive, f.format, {file_entry(name, "x")});
                const auto result = extract(archive, destination, policy);
                EXPECT_EQ(result.has_value(), !refused) << (result ? "" : result.error().message);
                if (result) {
                    EXPECT_EQ(testing::read_text(destination / name), "x");
                }
                expect_nothing_outside();
            }
            SCOPED_TRACE(f.file_name);
            fresh_destination();
            // The colon makes this name do double duty. Where the Windows rule applies, the first
            // entry already fails on ':'. Elsewhere the first one unpacks and the second fails as
            // a repeat.
            testing::write_archive(dir / f.file_name, f.format,
                                   {file_entry("same:", "a"), file_entry("same:", "b")});
            const auto twice = extract(dir / f.file_name, destination, policy);
            ASSERT_FALSE(twice);
            EXPECT_THAT(twice.error().message,
                        ContainsPattern(refused ? "':'" : "in the archive twice"));
        }
    }
}

// The messages are compared whole. The symbolic link text therefore has to end before the "which
// Windows builds never unpack" part, so on Windows too the policy's refusal must come before the
// platform's.
TEST_F(Unpack, PolicyRefusesTheLinksItDoesNotAllow) {
    testing::write_archive(dir / "c.tar.gz", ArchiveFormat::TarGz,
                           {file_entry("f", "x"), hardlink_entry("h", "f")});
    testing::write_archive(dir / "c.zip", ArchiveFormat::Zip,
                           {file_entry("f", "x"), symlink_entry("l", "f")});
    const Policy none{};
    EXPECT_THAT(extract(dir / "c.tar.gz", destination, none).error().message,
                ::testing::Eq("untar: entry 'h' is a hard link"));
    fresh_destination();
    EXPECT_THAT(extract(dir / "c.zip", destination, none).error().message,
                ::testing::Eq("unzip: entry 'l' is a symbolic link"));
}

// Compressed archives are decoded a few blocks ahead on a second thread:
// many blocks, entries straddling them, and a failure early in a long archive
// (the decoder is stopped while it waits for room) all behave as one stream.
TEST_F(Unpack, ArchivesLongerThanTheDecodedBlocksAheadUnpackExactly) {
    // The size is 5255225 bytes, an odd number, so the content cannot end exactly on a
    // power-of-two block boundary.
    const std::string big = incompressible(5 * 1024 * 1024 + 12345);
    std::vector<ArchiveEntry> entries;
    for (int i = 0; i < 40; ++i) {
        // Each small file starts 1000 bytes further into the data than the one before, so bytes
        // delivered to the wrong entry or at a wrong offset change the content. The last one
        // covers 39000 to 109000, well inside the big string.
        entries.push_back(file_entry("small/" + std::to_string(i), big.substr(i * 1000, 70000)));
    }
    entries.push_back(file_entry("big.bin", big));
    for (const FormatCase& f : kFormats) {
        SCOPED_TRACE(f.file_name);
        fresh_destination();
        testing::write_archive(dir / f.file_name, f.format, entries);
        const auto result = extract(dir / f.file_name, destination, kEverything);
        ASSERT_TRUE(result) << result.error().message;
        // The comparison sits inside EXPECT_TRUE so that a mismatch does not print megabytes of
        // binary data.
        EXPECT_TRUE(testing::read_text(destination / "big.bin") == big);
        EXPECT_TRUE(testing::read_text(destination / "small/39") == big.substr(39000, 70000));

        fresh_destination();
        // The refused device comes first, with about 8 MB of file data still behind it. Extraction
        // must then stop a decoder that may be blocked; if that went wrong, the test would more
        // likely hang than fail an expectation.
        std::vector<ArchiveEntry> refused = {device_entry("dev")};
        refused.insert(refused.end(), entries.begin(), entries.end());
        testing::write_archive(dir / f.file_name, f.format, refused);
        const auto early = extract(dir / f.file_name, destination, kEverything);
        ASSERT_FALSE(early);
        EXPECT_THAT(early.error().message, StartsWith(f.stage));
    }
}

// A full disk is a failure of the entry being written, whatever the format,
// never a file left short or zero-filled and reported as unpacked.
TEST_F(Unpack, FullDiskFailsTheEntryBeingWritten) {
    // The disk holds 512 KiB, so the four bytes of small.txt fit and the 2 MiB of big.bin cannot.
    // That is why the message must name the second entry. The archive itself is written to the
    // ordinary temporary directory and takes no space here.
    testing::SmallDisk disk(512 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.skip_reason();
    const std::string big = incompressible(2 * 1024 * 1024);
    for (const FormatCase& f : kFormats) {
        SCOPED_TRACE(f.file_name);
        // Clearing the folder also frees the space taken by the partial file of the previous
        // format; otherwise small.txt might already fail.
        fs::remove_all(disk / "out");
        fs::create_directory(disk / "out");
        testing::write_archive(dir / f.file_name, f.format,
                               {file_entry("small.txt", "fits"), file_entry("big.bin", big)});
        const auto result = extract(dir / f.file_name, disk / "out", kEverything);
        ASSERT_FALSE(result);
        EXPECT_THAT(result.error().message,
                    StartsWith(std::string(f.stage) + "writing 'big.bin': "));
        EXPECT_THAT(result.error().message, HasSubstr("No space left on device"));
        EXPECT_TRUE(result.error().disk_full);
    }
}

// The same through a write that fails part-way, in a file of any size.
TEST_F(Unpack, FailedWriteFailsTheEntryBeingWritten) {
    // The drill stays in force for the whole test while fresh_destination recreates the folder
    // under the same path. The 4-byte file must still get through and the 100000-byte one must
    // not. No small disk has to be mounted, so nothing is skipped.
    const storage::WriteFaultDrill drill(destination, 1000);
    for (const FormatCase& f : kFormats) {
        SCOPED_TRACE(f.file_name);
        fresh_destination();
        testing::write_archive(
            dir / f.file_name, f.format,
            {file_entry("a/small.txt", "fits"), file_entry("a/big.bin", std::string(100000, 'b'))});
        const auto result = extract(dir / f.file_name, destination, kEverything);
        ASSERT_FALSE(result);
        // The expected text is built from the system's own wording for the error, so the exact
        // comparison holds on each platform. The entry appears with its full name, folder
        // included.
        EXPECT_EQ(result.error().message, std::string(f.stage) + "writing 'a/big.bin': " +
                                              system_error_text(storage::disk_full_error()));
        EXPECT_TRUE(result.error().disk_full);
    }
}

// Holes come back as zeros, before, between and after the data.
TEST_F(Unpack, SparseTarEntriesKeepTheirHoles) {
    for (const FormatCase& f : kFormats) {
        if (f.format == ArchiveFormat::Zip) continue;
        SCOPED_TRACE(f.file_name);
        fresh_destination();
        // The first file is a hole of 300000 bytes, four bytes of data and a hole of 200000,
        // making 500004 in all. Both files end in a hole with no data after it, so writing the
        // data blocks alone would leave them too short.
        testing::write_archive(dir / f.file_name, f.format,
                               {testing::sparse_entry("holes.bin", 300000, "data", 200000),
                                testing::sparse_entry("tail.bin", 0, "head", 70000)});
        const auto result = extract(dir / f.file_name, destination, kEverything);
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(testing::read_text(destination / "holes.bin"),
                  std::string(300000, '\0') + "data" + std::string(200000, '\0'));
        EXPECT_EQ(testing::read_text(destination / "tail.bin"), "head" + std::string(70000, '\0'));
    }
}

// Only the ending counts, so a bare ".tgz" is enough. The match is case-sensitive, needs the dot,
// and knows neither plain tar nor other compressions.
TEST_F(Unpack, FormatComesFromTheEndOfTheName) {
    EXPECT_EQ(format_from_name("a.tar.zst"), Format::TarZst);
    EXPECT_EQ(format_from_name(".tgz"), Format::TarGz);
    EXPECT_EQ(format_from_name("a.tar.gz"), Format::TarGz);
    EXPECT_EQ(format_from_name("a.zip"), Format::Zip);
    for (const char* other : {"", "a.ZIP", "a.tar", "zip", "a.tar.bz2"}) {
        EXPECT_EQ(format_from_name(other), std::nullopt) << other;
    }
    // An explicit format ignores the name.
    testing::write_archive(dir / "package.bin", ArchiveFormat::Zip, {file_entry("a", "b")});
    // By its name this archive would have no format at all. The name also lacks the "c." start, so
    // expect_nothing_outside would report it if called here.
    ASSERT_TRUE(extract(dir / "package.bin", Format::Zip, destination, kEverything));
    EXPECT_EQ(testing::read_text(destination / "a"), "b");
}

}  // namespace
}  // namespace kestrin::unpack
