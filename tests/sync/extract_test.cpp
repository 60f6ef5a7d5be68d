/*
 * Runs extract_archive on archives built in a temporary folder and checks what lands on disk and
 * how the error message begins. Covered are good archives of each supported format, entries that
 * try to leave the destination, and cut or damaged data. The fixture supplies an empty destination
 * beside a sentinel file, and loops whose cases may write files recreate that destination each
 * time, so no case can pass on another's leftovers.
 */
#include "sync/extract.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <set>

#include "archive_maker.h"
#include "platform/paths.h"
#include "platform/target.h"
#include "sync_test_support.h"
#include "test_support.h"

namespace kestrin::sync {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveFormat;
using testing::file_entry;
using testing::folder_entry;
using testing::hardlink_entry;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::symlink_entry;

// The fixed seed makes two calls with the same size return the same bytes, so tests rebuild the
// expected content instead of storing it. Random bytes hardly compress, so such an entry also
// dominates its archive: the midpoint of the file falls inside its data, which the cutting and
// flipping tests depend on.
std::string incompressible(std::size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// One gzip member holding `bytes`.
std::string gzip_member(std::string_view bytes) {
    z_stream stream{};
    // Adding 16 to the window bits asks zlib for a gzip header and trailer instead of its own
    // wrapper.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // deflateBound gives the worst-case size for this stream, so one deflate call with Z_FINISH
    // has room to complete. The string is trimmed to the real size below.
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    // zlib declares its input pointer non-const by default, though deflate only reads through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    // total_out is read before the stream is ended, and the result is checked after, so a failed
    // deflate still frees zlib's state before the throw.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

// A tar whose first member is a pax extended header that libarchive cannot
// parse: it skips the header with a warning and goes on. A warning is not a
// clean read, so it fails the extraction.
std::string tar_with_malformed_pax_header(const std::string& tar) {
    // A pax record has to start with its own length in decimal, so text that starts with a word
    // cannot be parsed. The 'x' type flag is what marks the member as an extended header.
    return testing::raw_tar_member("PaxHeader", 'x', "this is not a pax record\n") + tar;
}

// Gives each test a fresh folder with an empty "staging" destination and, next to it, a file whose
// content must survive. Tests put their archives in the same folder, so beside_destination() lists
// those too unless they are removed first.
class ExtractArchive : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(destination);
        testing::write_text(outside, "original");
    }

    // Everything in the test folder outside the destination, by name.
    std::set<std::string> beside_destination() const {
        std::set<std::string> names;
        for (const auto& item : fs::directory_iterator(dir.path())) {
            if (item.path() != destination) names.insert(item.path().filename().string());
        }
        return names;
    }

    // Declared before the two paths because members are initialised in this order and both are
    // built from it.
    testing::TempDir dir;
    fs::path destination = dir / "staging";
    fs::path outside = dir / "outside.txt";
};

// The same tree goes through every supported suffix, including a file named just ".tgz", and is
// read back by content. The entry "data/deep/readme.txt" has no folder entries before it, so
// extraction has to create the missing parents itself.
TEST_F(ExtractArchive, EveryFormatUnpacksFilesFoldersAndLinks) {
    struct Case {
        std::string name;
        ArchiveFormat format;
    };
    for (const Case& c :
         {Case{"client.tar.zst", ArchiveFormat::TarZst},
          Case{"client.tar.gz", ArchiveFormat::TarGz}, Case{"client.tgz", ArchiveFormat::TarGz},
          Case{".tgz", ArchiveFormat::TarGz}, Case{"client.zip", ArchiveFormat::Zip}}) {
        SCOPED_TRACE(c.name);
        // Emptied for each format, otherwise files left by the previous one could satisfy the
        // checks.
        fs::remove_all(destination);
        fs::create_directory(destination);
        std::vector<testing::ArchiveEntry> entries = {
            folder_entry("bin/"),
            file_entry("bin/game", "game bytes"),
            file_entry("data/deep/readme.txt", "hola"),
            file_entry("música/canción.txt", "ñ"),
            file_entry("big.bin", incompressible(300000)),
        };
        // Windows builds unpack no symbolic links (the unpack tests show the refusal).
        if (platform::UNPACKS_SYMBOLIC_LINKS)
            entries.push_back(symlink_entry("current", "bin/game"));
        // Hard links are tested in the tar formats only. The entry follows "bin/game" because a
        // tar hard link names a member that has already been unpacked.
        if (c.format != ArchiveFormat::Zip)
            entries.push_back(hardlink_entry("bin/again", "bin/game"));
        testing::write_archive(dir / c.name, c.format, entries);

        const auto extracted = extract_archive(dir / c.name, destination);
        ASSERT_TRUE(extracted) << extracted.error().message;
        EXPECT_EQ(testing::read_text(destination / "bin/game"), "game bytes");
        EXPECT_EQ(testing::read_text(destination / "data/deep/readme.txt"), "hola");
        // The name goes through path_from_utf8 because a narrow string is not taken as UTF-8 by
        // Windows paths.
        EXPECT_EQ(testing::read_text(destination / platform::path_from_utf8("música/canción.txt")),
                  "ñ");
        EXPECT_EQ(testing::read_text(destination / "big.bin"), incompressible(300000));
        if (platform::UNPACKS_SYMBOLIC_LINKS) {
            EXPECT_TRUE(fs::is_symlink(destination / "current"));
            EXPECT_EQ(testing::read_text(destination / "current"), "game bytes");
        }
        if (c.format != ArchiveFormat::Zip) {
            // equivalent() holds only when both names lead to the same file, so a second copy with
            // equal bytes would fail here.
            EXPECT_TRUE(fs::equivalent(destination / "bin/again", destination / "bin/game"));
        }
    }
}

TEST_F(ExtractArchive, FileNameChoosesTheFormat) {
    // The bytes are a valid zip under every name below, so a refusal can come only from the name:
    // upper case, another compression, a missing dot and an uncompressed tar are all turned down.
    const auto zip = testing::archive_bytes(ArchiveFormat::Zip, {file_entry("a", "b")});
    for (std::string name : {"client.ZIP", "client.tar.bz2", "tgz", "client.tar"}) {
        testing::write_text(dir / name, zip);
        const auto refused = extract_archive(dir / name, destination);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "unsupported archive format: " + name);
    }
    // The file is opened before its name is looked at.
    for (std::string name : {"client.rar", "client.zip"}) {
        // "client.rar" is the telling case: its suffix is unsupported, yet the error must be about
        // opening, which proves the order of the two checks.
        const auto missing = extract_archive(dir / "absent" / name, destination);
        ASSERT_FALSE(missing);
        EXPECT_THAT(missing.error().message, StartsWith("opening archive: "));
    }
    EXPECT_TRUE(fs::is_empty(destination));
}

// Each case aims at a place outside the destination by a parent path, an absolute path or a link,
// and must fail with its format's prefix while the surrounding folder stays as it was.
TEST_F(ExtractArchive, NothingIsWrittenOutsideTheDestination) {
    const std::string absolute = (dir / "evil.txt").string();
    struct Case {
        std::string label;
        ArchiveFormat format;
        std::vector<testing::ArchiveEntry> entries;
        std::string error;
    };
    // "a/../../evil.txt" enters one folder and climbs two, ending beside the destination, so
    // looking only at the start of a name would miss it. In the symbolic link cases with a second
    // entry, the link comes first and the file is then addressed through it, so entry order
    // matters.
    const std::vector<Case> cases = {
        {"parent in tar", ArchiveFormat::TarGz, {file_entry("../evil.txt", "x")}, "untar: "},
        {"parent deeper in tar",
         ArchiveFormat::TarZst,
         {file_entry("ok.txt", "fine"), file_entry("a/../../evil.txt", "x")},
         "untar: "},
        {"absolute in tar", ArchiveFormat::TarGz, {file_entry(absolute, "x")}, "untar: "},
        {"parent in zip", ArchiveFormat::Zip, {file_entry("../evil.txt", "x")}, "unzip: "},
        {"absolute in zip", ArchiveFormat::Zip, {file_entry(absolute, "x")}, "unzip: "},
        {"symbolic link to an absolute folder",
         ArchiveFormat::TarZst,
         {symlink_entry("out", dir.path().string()), file_entry("out/evil.txt", "x")},
         "untar: "},
        {"symbolic link climbing out",
         ArchiveFormat::TarGz,
         {folder_entry("sub/"), symlink_entry("sub/out", "../.."),
          file_entry("sub/out/evil.txt", "x")},
         "untar: "},
        {"symbolic link to an outside file in zip",
         ArchiveFormat::Zip,
         {symlink_entry("link", "../outside.txt"), file_entry("link", "overwritten")},
         "unzip: "},
        {"hard link to an outside file",
         ArchiveFormat::TarGz,
         {hardlink_entry("h", "../outside.txt")},
         "untar: "},
        {"hard link by absolute name",
         ArchiveFormat::TarGz,
         {hardlink_entry("h", outside.string())},
         "untar: "},
        {"link replacing the destination",
         ArchiveFormat::TarGz,
         {symlink_entry("./", "..")},
         "untar: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(destination);
        fs::create_directory(destination);
        // The suffix must match the format written, since extract_archive picks its reader by file
        // name.
        const fs::path archive = dir / (c.format == ArchiveFormat::Zip      ? "c.zip"
                                        : c.format == ArchiveFormat::TarZst ? "c.tar.zst"
                                                                            : "c.tar.gz");
        testing::write_archive(archive, c.format, c.entries);

        const auto result = extract_archive(archive, destination);
        // Removed before the folder is listed, so that "outside.txt" is the one name expected
        // there.
        fs::remove(archive);
        ASSERT_FALSE(result);
        EXPECT_THAT(result.error().message, StartsWith(c.error));
        EXPECT_EQ(beside_destination(), std::set<std::string>{"outside.txt"});
        EXPECT_EQ(testing::read_text(outside), "original");
    }
}

// A link that stays inside is fine, but nothing may be written through it:
// that is libarchive's own guard, which it applies only when asked.
TEST_F(ExtractArchive, RefusesToWriteThroughALink) {
    // The link has to be unpacked before the file that goes through it. Its target is inside the
    // destination, so a check on where the path ends up would not be enough to refuse it.
    testing::write_archive(
        dir / "c.tar.gz", ArchiveFormat::TarGz,
        {folder_entry("real/"), symlink_entry("alias", "real"), file_entry("alias/file.txt", "x")});
    const auto result = extract_archive(dir / "c.tar.gz", destination);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().message, StartsWith("untar: "));
    EXPECT_FALSE(fs::exists(destination / "real/file.txt"));
}

// A failed extraction does not roll back: entries completed before the damage stay on disk, so
// callers cannot take the presence of files as success.
TEST_F(ExtractArchive, TruncatedTarGzFailsAndKeepsWhatWasWritten) {
    std::string bytes = testing::archive_bytes(
        ArchiveFormat::TarGz,
        {file_entry("first.txt", "first"), file_entry("second.bin", incompressible(400000))});
    // Half the archive still holds all of the small first entry and ends somewhere in the random
    // data of the second.
    bytes.resize(bytes.size() / 2);
    testing::write_text(dir / "c.tar.gz", bytes);

    const auto result = extract_archive(dir / "c.tar.gz", destination);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().message, StartsWith("untar: "));
    EXPECT_EQ(testing::read_text(destination / "first.txt"), "first");
}

TEST_F(ExtractArchive, GzipMembersFollowingEachOtherReadAsOneStream) {
    const std::string tar = testing::archive_bytes(
        ArchiveFormat::Tar, {file_entry("first.txt", "first"), file_entry("second.txt", "second")});
    // Tar works in 512-byte blocks, so a cut at 700 falls inside a block and the reader must join
    // the members without a seam. "second.txt" lies past the cut, so reading just the first member
    // would lose it.
    const std::string split = gzip_member(tar.substr(0, 700)) + gzip_member(tar.substr(700));
    // The second variant adds zero bytes after the last member, which must be taken as padding and
    // not as a broken gzip header.
    for (const std::string& bytes : {split, split + std::string(512, '\0')}) {
        fs::remove_all(destination);
        fs::create_directory(destination);
        testing::write_text(dir / "c.tar.gz", bytes);
        const auto extracted = extract_archive(dir / "c.tar.gz", destination);
        ASSERT_TRUE(extracted) << extracted.error().message;
        EXPECT_EQ(testing::read_text(destination / "second.txt"), "second");
    }
}

// The start of the message tells which stage failed: the zstd decoder, the tar reader, opening the
// zip or unpacking it.
TEST_F(ExtractArchive, DamagedDataFailsWithItsStage) {
    std::string zst = testing::archive_bytes(ArchiveFormat::TarZst,
                                             {file_entry("big.bin", incompressible(400000))});
    zst.resize(zst.size() / 2);
    const std::string plain_tar =
        testing::archive_bytes(ArchiveFormat::Tar, {file_entry("a", "b")});
    // One byte changed in the middle of an entry's data: each format's own
    // checksum no longer matches, and that must not pass as a good extraction.
    const auto flipped = [](ArchiveFormat format) {
        std::string bytes =
            testing::archive_bytes(format, {file_entry("big.bin", incompressible(400000))});
        // XOR with 0x20 flips one bit, so the byte is sure to differ whatever it was.
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
        return bytes;
    };
    struct Case {
        std::string name;
        std::string bytes;
        std::string error;
    };
    // An empty file must fail as well, rather than count as an archive with no entries.
    // "plain.tar.gz" is a readable tar without compression, refused because its name promises
    // gzip.
    for (const Case& c :
         {Case{"garbage.tar.zst", "this is not zstd data", "untar: zstd decode: "},
          Case{"empty.tar.zst", "", "untar: zstd decode: "},
          Case{"cut.tar.zst", zst, "untar: zstd decode: "},
          Case{"garbage.tar.gz", "this is not gzip data", "untar: "},
          Case{"plain.tar.gz", plain_tar, "untar: "},
          Case{"pax-warning.tar.gz", gzip_member(tar_with_malformed_pax_header(plain_tar)),
               "untar: Ignoring malformed pax"},
          Case{"garbage.zip", "this is not a zip file", "opening zip: "},
          Case{"flipped.zip", flipped(ArchiveFormat::Zip), "unzip: "},
          Case{"flipped.tar.gz", flipped(ArchiveFormat::TarGz), "untar: "}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(destination);
        fs::create_directory(destination);
        testing::write_text(dir / c.name, c.bytes);
        const auto result = extract_archive(dir / c.name, destination);
        ASSERT_FALSE(result);
        EXPECT_THAT(result.error().message, StartsWith(c.error));
    }
}

}  // namespace
}  // namespace kestrin::sync
