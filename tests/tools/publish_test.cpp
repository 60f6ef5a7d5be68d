// Publishing content into a site and verifying it, through the library and
// through the kestrin-publish program.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zstd.h>

#include <filesystem>
#include <map>
#include <random>

#include "archive_maker.h"
#include "child_process.h"
#include "content_publisher.h"
#include "delta/client_index.h"
#include "delta/pack_index.h"
#include "fixtures.h"
#include "pack_names.h"
#include "storage/blake3.h"
#include "storage/reading.h"
#include "storage/write_faults.h"
#include "sync/proto/manifest.h"
#include "test_support.h"
#include "tree_verifier.h"

namespace kestrin::tools {
namespace {

namespace fs = std::filesystem;
using kestrin::testing::read_text;
using kestrin::testing::TempDir;
using kestrin::testing::write_text;
using ::testing::HasSubstr;

// Reads through the site's "content" path, so it sees whichever tree is being served when it is
// called. Read and decode failures are recorded without stopping the test, and an empty manifest
// comes back, so callers that index into packs or releases should assert the size first or use
// at(), which throws.
sync::proto::Manifest served_manifest(const fs::path& site) {
    auto bytes = storage::read_file(site / "content" / "manifest");
    EXPECT_TRUE(bytes) << bytes.error();
    auto manifest = sync::proto::decode_manifest(bytes.value_or(""));
    EXPECT_TRUE(manifest) << manifest.error();
    return manifest.value_or(sync::proto::Manifest{});
}

// Lets tests look packs up by name instead of position. If a manifest listed one name twice, the
// later entry would replace the earlier one; callers use at(), so a missing pack throws instead of
// yielding a blank entry.
std::map<std::string, sync::proto::DataPack> by_name(const sync::proto::Manifest& manifest) {
    std::map<std::string, sync::proto::DataPack> packs;
    for (const auto& pack : manifest.packs) packs[pack.name] = pack;
    return packs;
}

// Repeatable noise: std::mt19937 yields the same sequence for a seed on every platform, and the
// low eight bits of each number are kept. Unlike a run of one letter, such bytes should not give a
// file two identical chunks, which the chunk count in the client index test depends on.
std::string random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

// Two paths with the same inode number on one file system are one file, which is how the tests
// tell a link from an equal copy. The struct starts zeroed, so a failed stat returns 0 after
// recording the failure.
ino_t inode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

// Gives each test its own temporary folder holding three packs and one client archive. Tests edit
// the files under packs(), publish again and compare what is served under site().
class PublishTest : public ::testing::Test {
  protected:
    // The site folder is not made here, so the first publish has to create it. Tests rely on these
    // exact bytes, for instance when they rewrite a pack with text of the same length.
    void SetUp() override {
        fs::create_directories(packs());
        write_text(packs() / "maps.pak", "the maps");
        write_text(packs() / "sounds.pak", "the sounds");
        write_text(packs() / "textures.pak", std::string(300000, 't'));
        testing::make_tar_gz(dir_ / "game.tar.gz", {{"bin/game", "the game"}});
    }

    fs::path packs() const { return dir_ / "packs"; }
    fs::path site() const { return dir_ / "site"; }

    // Returns a fresh value on each call, so a test can change labels, clients or the number of
    // kept trees without affecting its next publish. The executable is the path inside the
    // archive, not a path on disk.
    ContentOptions options(const std::string& version) const {
        ContentOptions options;
        options.site = site();
        options.packs = packs();
        options.version = version;
        options.clients.push_back({"linux_x86_64", dir_ / "game.tar.gz", "bin/game", ""});
        return options;
    }

    TempDir dir_;
};

// Follows one publish from source files to served bytes, then damages the indexes to see what
// verify_tree makes of them.
TEST_F(PublishTest, WritesAManifestPacksAndArchiveThatVerify) {
    auto report = publish_content(options("1.0"));
    ASSERT_TRUE(report) << report.error();

    const auto manifest = served_manifest(site());
    EXPECT_EQ(manifest.version, "1.0");
    EXPECT_NE(manifest.generated_at, 0u);
    // Asserted, not just expected, because the next lines index into the vector. The first and
    // last of the three names pin the name order, which a plain directory listing does not
    // promise.
    ASSERT_EQ(manifest.packs.size(), 3u);
    EXPECT_EQ(manifest.packs[0].name, "maps.pak");
    EXPECT_EQ(manifest.packs[2].name, "textures.pak");
    for (const auto& pack : manifest.packs) {
        // The source file is the reference for every field. Both sizes must equal the raw size:
        // textures.pak is 300000 equal bytes and would shrink greatly if it were stored
        // compressed, so 300000 here shows that packs are served byte for byte.
        const std::string content = read_text(packs() / pack.name);
        EXPECT_EQ(read_text(site() / "content" / "data" / pack.name), content);
        EXPECT_EQ(pack.checksum_blake3, storage::blake3_hex(content));
        EXPECT_EQ(pack.compressed_size, content.size());
        EXPECT_EQ(pack.download_size, content.size());
        EXPECT_FALSE(pack.pack_version.empty());
    }

    ASSERT_EQ(manifest.releases.size(), 1u);
    const auto& release = manifest.releases[0];
    EXPECT_EQ(release.platform, "linux_x86_64");
    EXPECT_EQ(release.executable, "bin/game");
    EXPECT_FALSE(release.version.empty());
    // The leading slash in the suffix requires at least one folder before the file name. The path
    // is relative to "releases", as the read below shows.
    EXPECT_THAT(release.archive_path, ::testing::EndsWith("/game.tar.gz"));
    EXPECT_EQ(read_text(site() / "releases" / release.archive_path),
              read_text(dir_ / "game.tar.gz"));
    EXPECT_EQ(release.checksum_blake3, storage::blake3_hex(read_text(dir_ / "game.tar.gz")));
    EXPECT_EQ(release.download_size, read_text(dir_ / "game.tar.gz").size());

    const auto verified = verify_tree(site());
    EXPECT_TRUE(verified.sound()) << ::testing::PrintToString(verified.problems);
    EXPECT_EQ(verified.packs_checked, 3u);
    EXPECT_EQ(verified.indexes_checked, 3u);
    EXPECT_EQ(verified.archives_checked, 1u);

    // An index that is not its pack's is a problem; a missing one (a site
    // from before indexes) is not.
    const fs::path data = site() / "content" / "data";
    // The old index must go first, because copy_file without options fails when the target exists.
    // Removing the name also leaves the file itself alone where another folder links to it,
    // whereas writing into it would change every linked copy.
    fs::remove(data / "maps.pak.idx");
    fs::copy_file(data / "sounds.pak.idx", data / "maps.pak.idx");
    fs::remove(data / "textures.pak.idx");
    const auto damaged = verify_tree(site());
    // ElementsAre demands exactly this one entry, so it also proves that the removed
    // textures.pak.idx was not reported.
    EXPECT_THAT(
        damaged.problems,
        ::testing::ElementsAre("pack 'maps.pak' index: does not describe the pack beside it"));
}

// Publishes twice with one pack edited and another merely relabelled, then compares labels,
// counters and inodes between the two trees.
TEST_F(PublishTest, RepublishRelabelsOnlyChangedPacksAndLinksTheRest) {
    ASSERT_TRUE(publish_content(options("1.0")));
    const auto first = by_name(served_manifest(site()));
    // Resolved before the second publish, because "content" leads to another folder afterwards and
    // the first tree could no longer be found through it.
    const fs::path first_tree = fs::canonical(site() / "content");

    write_text(packs() / "sounds.pak", "the new sounds");
    auto changed = options("1.1");
    // The bytes of maps.pak stay the same and only its label is set by hand. A relabelled pack
    // must still count as reused, which is why the report below shows one copied pack (sounds) and
    // two reused ones (maps and textures).
    changed.pack_versions["maps.pak"] = "maps-v7";
    auto report = publish_content(changed);
    ASSERT_TRUE(report) << report.error();
    const auto second = by_name(served_manifest(site()));

    EXPECT_EQ(second.at("textures.pak").pack_version, first.at("textures.pak").pack_version);
    EXPECT_NE(second.at("sounds.pak").pack_version, first.at("sounds.pak").pack_version);
    EXPECT_EQ(second.at("maps.pak").pack_version, "maps-v7");
    EXPECT_EQ(report->packs_copied, 1u);
    EXPECT_EQ(report->packs_reused, 2u);

    // The unchanged pack is the very same file in both trees, not a copy.
    const fs::path second_tree = fs::canonical(site() / "content");
    // If both paths resolved to one folder, the equal-inode checks below would pass without
    // proving anything, so the test stops here in that case.
    ASSERT_NE(first_tree, second_tree);
    EXPECT_EQ(inode_of(first_tree / "data" / "textures.pak"),
              inode_of(second_tree / "data" / "textures.pak"));
    EXPECT_NE(inode_of(first_tree / "data" / "sounds.pak"),
              inode_of(second_tree / "data" / "sounds.pak"));
    // So is its index; the changed pack has an index of its own, describing it.
    EXPECT_EQ(inode_of(first_tree / "data" / "textures.pak.idx"),
              inode_of(second_tree / "data" / "textures.pak.idx"));
    // Ties the new index to the new pack from two sides: its digest must match the checksum in the
    // manifest, and its size must be 14, the length of "the new sounds", not the 10 bytes of the
    // earlier text.
    auto index = delta::parse_index(read_text(second_tree / "data" / "sounds.pak.idx"));
    ASSERT_TRUE(index) << index.error();
    EXPECT_EQ(storage::digest_hex(index->pack_digest), second.at("sounds.pak").checksum_blake3);
    EXPECT_EQ(index->pack_size, std::string("the new sounds").size());
    // The old tree still holds the old bytes.
    EXPECT_EQ(read_text(first_tree / "data" / "sounds.pak"), "the sounds");
    EXPECT_EQ(read_text(second_tree / "data" / "sounds.pak"), "the new sounds");
}

// Only sounds.pak changes between the three publishes, so each tree needs one new stored pack and
// shares the other two with its neighbours. The version given to options() is replaced inside the
// loop.
TEST_F(PublishTest, KeepsOnlyTheNewestTreesAndTheirStoredPacks) {
    auto keep_two = options("1");
    keep_two.keep_generations = 2;
    for (const char* version : {"1", "2", "3"}) {
        write_text(packs() / "sounds.pak", std::string("sounds of ") + version);
        keep_two.version = version;
        ASSERT_TRUE(publish_content(keep_two));
    }
    std::vector<std::string> trees;
    for (const auto& entry : fs::directory_iterator(site() / "generations")) {
        trees.push_back(entry.path().filename().string());
    }
    // Trees 2 and 3 remain. Over the three publishes five different packs were stored: maps,
    // textures and three kinds of sounds. Dropping tree 1 must also drop its sounds.pak and that
    // pack's index, which takes the store from ten files to eight.
    EXPECT_EQ(trees.size(), 2u);
    // Three packs in the newest tree, one older sounds.pak kept by the previous
    // tree, and the index of each.
    EXPECT_EQ(std::distance(fs::directory_iterator(site() / "store"), fs::directory_iterator()), 8);
    EXPECT_TRUE(verify_tree(site()).sound());
}

// The source pack is unchanged between the publishes, so its stored copy would normally be linked
// again. Reuse therefore has to depend on the stored bytes and not just on the pack's name or
// recorded checksum.
TEST_F(PublishTest, ADamagedStoredPackIsReplacedNotReused) {
    ASSERT_TRUE(publish_content(options("1")));
    const fs::path first_tree = fs::canonical(site() / "content");
    const fs::path pack = first_tree / "data" / "maps.pak";
    // Write permission is added first so that the file can be altered in place. The new text has
    // the same eight bytes of length as "the maps", so comparing sizes would not reveal the
    // change.
    fs::permissions(pack, fs::perms::owner_write, fs::perm_options::add);
    write_text(pack, "the mapz");  // the stored copy shares this file

    ASSERT_TRUE(publish_content(options("2")));
    EXPECT_EQ(read_text(site() / "content" / "data" / "maps.pak"), "the maps");
    EXPECT_TRUE(verify_tree(site()).sound());
}

// The unpacked tree of the client index at `index_file`, put together from
// its chunk file: each path with its content ("/" for a folder, "*" after
// the content of an executable).
std::map<std::string, std::string> tree_from_index(const fs::path& index_file,
                                                   const fs::path& chunks_file) {
    // Rebuilds files using nothing but the index and the chunk file, so a match with the expected
    // tree shows that those two are enough without the archive.
    std::map<std::string, std::string> tree;
    auto index = delta::parse_client_index(read_text(index_file));
    EXPECT_TRUE(index) << index.error();
    // Without a parsed index there is nothing to walk. The empty map then fails the caller's
    // comparison as well.
    if (!index) return tree;
    const std::string stored = read_text(chunks_file);
    EXPECT_EQ(stored.size(), index->chunk_file_size);
    for (const auto& entry : index->entries) {
        if (!entry.is_file()) {
            tree[entry.path] = "/";
            continue;
        }
        std::string content;
        // An entry lists its chunks by number in file order, and several entries may name the same
        // number. Each chunk is a separate compressed piece that can be unpacked from its own
        // offset, so appending the results in this order gives the file. An empty file has no
        // chunks and stays an empty string.
        for (const std::uint32_t number : entry.chunks) {
            const auto& chunk = index->chunks[number];
            // The buffer has exactly the length the index claims. ZSTD_decompress returns either
            // the unpacked size or an error code, which is a very large number, so the single
            // comparison below catches a failed decompression as well as a short one.
            std::string plain(chunk.length, '\0');
            const std::size_t length =
                ZSTD_decompress(plain.data(), plain.size(), stored.data() + chunk.stored_offset,
                                chunk.stored_length);
            EXPECT_EQ(length, chunk.length) << entry.path;
            content += plain;
        }
        // The chunks are checked as a whole here: pieces that each unpack well but stand in the
        // wrong order would give another digest.
        EXPECT_EQ(storage::digest_hex(entry.digest), storage::blake3_hex(content)) << entry.path;
        tree[entry.path] =
            content + (entry.kind == delta::ClientEntry::Kind::ExecutableFile ? "*" : "");
    }
    return tree;
}

// Covers an executable made of random bytes, two files with equal content, an empty file and an
// empty folder, then publishes the same archive again.
TEST_F(PublishTest, AClientIndexBesideTheArchiveDescribesItsTreeAndIsReused) {
    const std::string big = random_bytes(300000, 3);
    // The archive has no entries for "bin" or "data", yet the expected tree lists both, so the
    // index must add the parent folders that file paths imply.
    testing::write_archive(
        dir_ / "game.tar.zst", testing::ArchiveFormat::TarZst,
        {testing::executable_entry("bin/game", big), testing::file_entry("data/a.txt", "alpha"),
         testing::file_entry("data/copy.txt", "alpha"), testing::file_entry("data/empty", ""),
         testing::folder_entry("logs")});
    ContentOptions opts = options("1");
    opts.clients = {{"linux_x86_64", dir_ / "game.tar.zst", "bin/game", ""}};
    auto report = publish_content(opts);
    ASSERT_TRUE(report) << report.error();
    EXPECT_TRUE(report->notes.empty());

    const auto release = served_manifest(site()).releases.at(0);
    const fs::path archive = site() / "releases" / release.archive_path;
    // The suffix is appended to the whole file name, giving game.tar.zst.cidx; replace_extension
    // would drop ".zst".
    const fs::path index_file = archive.string() + ".cidx";
    const fs::path chunks_file = archive.string() + ".chunks";
    // The manifest pins the index by its hash, and the index in turn gives the size of the chunk
    // file and the place of each chunk.
    EXPECT_EQ(release.client_index_blake3, storage::blake3_hex(read_text(index_file)));
    const std::map<std::string, std::string> expected{{"bin", "/"},
                                                      {"bin/game", big + "*"},
                                                      {"data", "/"},
                                                      {"data/a.txt", "alpha"},
                                                      {"data/copy.txt", "alpha"},
                                                      {"data/empty", ""},
                                                      {"logs", "/"}};
    EXPECT_EQ(tree_from_index(index_file, chunks_file), expected);
    // The chunk shared by two files is stored once.
    const auto index = delta::parse_client_index(read_text(index_file)).value();
    // Entries stand in path order: 0 is bin, 1 bin/game, 2 data, 3 data/a.txt, 4 data/copy.txt, 5
    // data/empty and 6 logs. The two "alpha" files must name the same chunk numbers.
    EXPECT_EQ(index.entries[3].chunks, index.entries[4].chunks);
    // The chunks of bin/game plus a single one for "alpha" make up the total. The empty file adds
    // none, and a second copy of "alpha" would make the difference 2.
    EXPECT_EQ(index.chunks.size(), index.entries[1].chunks.size() + 1);

    // The same archive again: its index is kept as it was.
    const auto index_inode = inode_of(index_file);
    // Only the content version changes. The archive bytes do not, so the release keeps its path
    // and index_file still names the right file after the second publish.
    opts.version = "2";
    ASSERT_TRUE(publish_content(opts));
    EXPECT_EQ(inode_of(index_file), index_inode);
    EXPECT_EQ(served_manifest(site()).releases.at(0).client_index_blake3,
              release.client_index_blake3);
}

// verify re-checks each client index the manifest names, with its chunk
// file, as launchers rely on them: each spoiled copy is one problem named.
TEST_F(PublishTest, VerifyChecksEachClientIndexAndItsChunkFile) {
    testing::write_archive(
        dir_ / "game.tar.zst", testing::ArchiveFormat::TarZst,
        {testing::executable_entry("bin/game", random_bytes(300000, 4)),
         testing::file_entry("data/a.txt", "alpha"), testing::folder_entry("logs")});
    ContentOptions opts = options("1");
    opts.clients = {{"linux_x86_64", dir_ / "game.tar.zst", "bin/game", ""}};
    ASSERT_TRUE(publish_content(opts));
    const fs::path manifest_file = site() / "content" / "manifest";
    const auto release = served_manifest(site()).releases.at(0);
    const fs::path archive = site() / "releases" / release.archive_path;
    const fs::path index_file = archive.string() + ".cidx";
    const fs::path chunks_file = archive.string() + ".chunks";
    // Kept in memory so that every case below can begin from the files as they were published.
    const std::string manifest_bytes = read_text(manifest_file);
    const std::string index_bytes = read_text(index_file);
    const std::string chunk_bytes = read_text(chunks_file);

    const auto sound = verify_tree(site());
    EXPECT_TRUE(sound.sound()) << ::testing::PrintToString(sound.problems);
    EXPECT_EQ(sound.client_indexes_checked, 1u);

    // The text in problem is a fragment of the expected message, so a case can leave out parts
    // that vary, such as a chunk number.
    struct Spoil {
        std::string name;
        std::function<void()> spoil;
        std::string problem;
    };
    const Spoil spoils[] = {
        {"another index", [&] { write_text(index_file, index_bytes + "x"); },
         "is not the index the manifest names"},
        {"an index cut short", [&] { write_text(index_file, index_bytes.substr(0, 100)); },
         "client 'linux_x86_64' client index: "},
        {"a stored chunk changed",
         [&] {
             // Flips one bit in the middle and keeps the length, so the size comparison passes and
             // the chunk's content has to be checked to notice it.
             std::string bytes = chunk_bytes;
             bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
             write_text(chunks_file, bytes);
         },
         "client 'linux_x86_64' chunk file: chunk "},
        {"a chunk file cut short",
         [&] { write_text(chunks_file, chunk_bytes.substr(0, chunk_bytes.size() - 1)); },
         "bytes, the index says " + std::to_string(chunk_bytes.size())},
        {"no chunk file", [&] { fs::remove(chunks_file); }, "chunk file: opening "},
        {"an index the manifest names whose file digest is wrong",
         [&] {
             // Changing the index alone would be caught by its hash in the manifest. This case
             // therefore re-encodes the index with one wrong file digest and puts the new hash
             // into the manifest, so the earlier check passes and verify has to compare the joined
             // chunks with the file's digest.
             auto index = delta::parse_client_index(index_bytes).value();
             for (auto& entry : index.entries) {
                 if (entry.path == "bin/game") entry.digest[0] ^= 1;
             }
             const std::string bytes = delta::encode_client_index(index);
             write_text(index_file, bytes);
             auto manifest = served_manifest(site());
             manifest.releases.at(0).client_index_blake3 = storage::blake3_hex(bytes);
             write_text(manifest_file, sync::proto::encode_manifest(manifest).value());
         },
         "the chunks of 'bin/game' do not make the file the index describes"},
    };
    // All three files are written back before each case, since the previous one may have altered,
    // shortened or removed any of them. The cases can therefore run in any order.
    for (const Spoil& spoil : spoils) {
        SCOPED_TRACE(spoil.name);
        write_text(manifest_file, manifest_bytes);
        write_text(index_file, index_bytes);
        write_text(chunks_file, chunk_bytes);
        spoil.spoil();
        const auto report = verify_tree(site());
        EXPECT_FALSE(report.sound());
        EXPECT_THAT(report.problems, ::testing::Contains(HasSubstr(spoil.problem)));
    }
}

// A symbolic link costs the release its client index, not the publish: the archive is still
// released, and the report's single note names the link that was in the way.
TEST_F(PublishTest, AnArchiveWithASymbolicLinkIsPublishedWithoutAnIndexAndANote) {
    testing::write_archive(dir_ / "game.tar.zst", testing::ArchiveFormat::TarZst,
                           {testing::executable_entry("bin/game", "the game"),
                            testing::symlink_entry("bin/start", "game")});
    ContentOptions opts = options("1");
    opts.clients = {{"linux_x86_64", dir_ / "game.tar.zst", "bin/game", ""}};
    auto report = publish_content(opts);
    ASSERT_TRUE(report) << report.error();
    EXPECT_THAT(report->notes,
                ::testing::ElementsAre(HasSubstr("no client index for game.tar.zst: the archive "
                                                 "holds the symbolic link 'bin/start'")));
    const auto release = served_manifest(site()).releases.at(0);
    EXPECT_EQ(release.client_index_blake3, "");
    EXPECT_FALSE(fs::exists(site() / "releases" / (release.archive_path + ".cidx")));
}

// Every case starts from a setup like the ones that publish well and changes one thing, so the
// refusal can be traced to that change. The expected text is usually the offending name, which an
// operator needs to see in the message.
TEST(PublishRefusal, UnsafeNamesAndBadOptionsAreRefusedBeforeAnythingIsWritten) {
    // The change receives both the options and the packs folder, because some cases alter a
    // setting and others add a file.
    struct Case {
        const char* what;
        std::function<void(ContentOptions&, const fs::path& packs)> change;
        const char* expected;
    };
    // Builds a change that drops one extra file into the packs folder. The inner function keeps
    // just the pointer, which stays valid because the names passed in are string literals.
    const auto add = [](const char* name) {
        return [name](ContentOptions&, const fs::path& packs) { write_text(packs / name, "x"); };
    };
    // Some names are written in unusual case, such as "Verified-Packs.txt" and "maps.PAK.Idx",
    // because reserved names must be matched without regard to letter case. The "case twins" entry
    // works the same way: MAPS.pak joins the maps.pak already there, and the two would collide on
    // a file system that ignores case.
    const std::vector<Case> cases = {
        {"launcher's own file", add("version.txt"), "version.txt"},
        {"launcher's record of verified packs", add("Verified-Packs.txt"), "Verified-Packs.txt"},
        {"partial download name", add("maps.pak.download"), "maps.pak.download"},
        {"index name", add("maps.PAK.Idx"), "maps.PAK.Idx"},
        {"drive colon", add("c:evil"), "c:evil"},
        {"backslash", add("..\\evil"), "..\\evil"},
        {"device name", add("CON.pak"), "CON.pak"},
        {"trailing dot", add("maps."), "maps."},
        {"invalid UTF-8", add("bad\xff.pak"), "bad"},
        {"control character", add("new\nline"), "control"},
        {"case twins", add("MAPS.pak"), "letter case"},
        {"sub-folder", [](auto&, const fs::path& packs) { fs::create_directory(packs / "more"); },
         "more"},
        {"archive suffix", [](auto& o, auto&) { o.clients[0].archive.replace_extension(".rar"); },
         "game.tar.rar"},
        {"escaping executable", [](auto& o, auto&) { o.clients[0].executable = "../game"; },
         "../game"},
        {"absolute executable", [](auto& o, auto&) { o.clients[0].executable = "/bin/sh"; },
         "absolute"},
        {"platform key", [](auto& o, auto&) { o.clients[0].platform = "../win"; }, "../win"},
        {"padded version", [](auto& o, auto&) { o.version = " 1.0"; }, "white space"},
        {"label for no pack", [](auto& o, auto&) { o.pack_versions["ghost.pak"] = "1"; },
         "ghost.pak"},
        {"executable not in the archive",
         [](auto& o, auto&) { o.clients[0].executable = "bin/gmae"; }, "has no file 'bin/gmae'"},
        {"links leading out of the client folder",
         [](auto& o, auto&) {
             // Each link looks harmless by itself. d/s points to "..", which from inside d is the
             // client folder itself. x points to d/s/.., which reads like d, but following d/s
             // first leads to the client folder and the final ".." then steps above it. Links must
             // therefore be resolved through other links, not by tidying the text of the path.
             testing::write_archive(
                 o.clients[0].archive, testing::ArchiveFormat::TarGz,
                 {testing::file_entry("bin/game", "g"), testing::folder_entry("d/"),
                  testing::symlink_entry("d/s", ".."), testing::symlink_entry("x", "d/s/..")});
         },
         "points through 'd/s'"},
        // The publisher runs on Linux, but players unpack on Windows too.
        {"archive entry only Windows refuses",
         [](auto& o, auto&) {
             testing::write_archive(
                 o.clients[0].archive, testing::ArchiveFormat::TarGz,
                 {testing::file_entry("bin/game", "g"), testing::file_entry("data/aux.txt", "a")});
         },
         "aux.txt"},
        {"damaged archive",
         [](auto& o, auto&) {
             // Half of the compressed file is cut away, so the name and suffix still look right
             // and the damage shows only when the archive is read.
             fs::resize_file(o.clients[0].archive, fs::file_size(o.clients[0].archive) / 2);
         },
         "game.tar.gz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::create_directories(dir / "packs");
        write_text(dir / "packs" / "maps.pak", "the maps");
        testing::make_tar_gz(dir / "game.tar.gz", {{"bin/game", std::string(100000, 'g')}});
        // This file exists so that the ".rar" case is refused for its suffix and not because the
        // archive is missing.
        write_text(dir / "game.tar.rar", "x");
        ContentOptions o;
        o.site = dir / "site";
        o.packs = dir / "packs";
        o.version = "1.0";
        o.clients.push_back({"linux_x86_64", dir / "game.tar.gz", "bin/game", ""});
        // Applied last, once the options are complete, so that a case can alter any of them or
        // rewrite the archive they point to.
        c.change(o, dir / "packs");

        auto report = publish_content(o);
        ASSERT_FALSE(report);
        EXPECT_THAT(report.error(), HasSubstr(c.expected));
        // No site folder at all may exist after a refusal, which means that every one of these
        // checks has to run before the publisher creates its first folder.
        EXPECT_FALSE(fs::exists(dir / "site"));
    }
}

// Exercises the name rule directly, without a publish. Spaces, accented letters and a leading dot
// are allowed; nullopt means there is no objection.
TEST(PackNames, PlainPortableNamesPass) {
    for (const char* name :
         {"maps.pak", "Sonidos del bosque.pak", "árbol-01.bin", "a", ".hidden"}) {
        EXPECT_EQ(pack_name_problem(name), std::nullopt) << name;
    }
    // Device names are refused with and without an extension ("lpt9", "nul.txt"), and \x7f is the
    // delete control character, which lies outside the range below the space.
    for (const char* name : {"", ".", "..", "a/b", "lpt9", "nul.txt", "a*b", "x\x7f"}) {
        EXPECT_NE(pack_name_problem(name), std::nullopt) << name;
    }
}

// Makes the second publish fail after it has begun and checks that nothing a player could download
// has changed.
TEST_F(PublishTest, AFailedPublishLeavesTheServedTreeAlone) {
    ASSERT_TRUE(publish_content(options("1")));
    const fs::path served = fs::canonical(site() / "content");

    // A pack that disappears half-way through the publish (a slow disk, an operator's mistake).
    auto report = publish_content(options("2"), [&](const PublishProgress& step) {
        // The callback runs inside publish_content, so the file vanishes after the publish has
        // started but before textures.pak has been read. Removing it beforehand would merely
        // publish a smaller set of packs.
        if (step.stage == PublishProgress::Stage::Hashing && step.item == "maps.pak") {
            fs::remove(packs() / "textures.pak");
        }
    });
    ASSERT_FALSE(report);
    EXPECT_THAT(report.error(), HasSubstr("textures.pak"));
    // The served path must still resolve to the same folder, and the count below shows that the
    // failed attempt left no second tree behind.
    EXPECT_EQ(fs::canonical(site() / "content"), served);
    EXPECT_EQ(served_manifest(site()).version, "1");
    EXPECT_EQ(
        std::distance(fs::directory_iterator(site() / "generations"), fs::directory_iterator()), 1);
    EXPECT_TRUE(verify_tree(site()).sound());
}

// A disk that fills while a new pack is copied into the site: the publish
// fails with the system's text, the served tree stays, and no partial copy is
// left in the store.
TEST_F(PublishTest, AFailedWriteLeavesTheServedTreeAndNoPartialCopy) {
    ASSERT_TRUE(publish_content(options("1")));
    const fs::path served = fs::canonical(site() / "content");
    // The length is unchanged but the content is new, so the stored pack cannot be reused and the
    // second publish has to write a fresh copy.
    write_text(packs() / "textures.pak", std::string(300000, 'T'));

    // Declared outside the block, with a placeholder failure, because the result is needed after
    // the drill has ended. The drill covers only the publish, so the checks that follow run
    // without it.
    Expected<PublishReport> report = fail("not run");
    {
        storage::WriteFaultDrill drill(site(), 1000);
        report = publish_content(options("2"));
    }
    ASSERT_FALSE(report);
    EXPECT_THAT(report.error(), HasSubstr(system_error_text(storage::disk_full_error())));
    EXPECT_EQ(fs::canonical(site() / "content"), served);
    EXPECT_EQ(served_manifest(site()).version, "1");
    // Walks the whole site, not just the store, looking for names that mark unfinished work.
    for (const auto& entry : fs::recursive_directory_iterator(site())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
            << entry.path();
        EXPECT_FALSE(entry.path().filename().string().ends_with(".partial")) << entry.path();
    }
    EXPECT_TRUE(verify_tree(site()).sound());
}

// The program's exit status tells a sound tree from a damaged one, and every
// problem is listed.
TEST_F(PublishTest, VerifyCommandReportsEveryProblemWithAFailingStatus) {
    // Runs the real program, so option parsing, output and exit status are covered along with the
    // library behind them.
    auto published = testing::run_program(
        KESTRIN_PUBLISH_EXE, {"content", site().string(), "--packs", packs().string(), "--version",
                              "1.0", "--client", "linux_x86_64=" + (dir_ / "game.tar.gz").string(),
                              "--executable", "linux_x86_64=bin/game"});
    ASSERT_EQ(published.exit_code, 0) << published.output;

    auto sound = testing::run_program(KESTRIN_PUBLISH_EXE, {"verify", site().string()});
    EXPECT_EQ(sound.exit_code, 0) << sound.output;

    // Three kinds of damage are made at once: a pack changed without changing its length, a pack
    // removed and a client archive removed. Verification must go on after the first problem to
    // name all three, while the untouched textures.pak must stay out of the output.
    const fs::path maps = site() / "content" / "data" / "maps.pak";
    fs::permissions(maps, fs::perms::owner_write, fs::perm_options::add);
    write_text(maps, "the mapS");
    fs::remove(site() / "content" / "data" / "sounds.pak");
    const auto manifest = served_manifest(site());
    fs::remove(site() / "releases" / manifest.releases[0].archive_path);

    auto damaged = testing::run_program(KESTRIN_PUBLISH_EXE, {"verify", site().string()});
    EXPECT_EQ(damaged.exit_code, 1);
    EXPECT_THAT(damaged.output, HasSubstr("pack 'maps.pak': checksum mismatch"));
    EXPECT_THAT(damaged.output, HasSubstr("pack 'sounds.pak': missing"));
    EXPECT_THAT(damaged.output, HasSubstr("client 'linux_x86_64': missing"));
    EXPECT_THAT(damaged.output, ::testing::Not(HasSubstr("textures.pak")));

    // A folder without a site counts as a failed check with status 1, not as bad usage, which the
    // next test expects to give 2.
    auto nothing =
        testing::run_program(KESTRIN_PUBLISH_EXE, {"verify", (dir_ / "nowhere").string()});
    EXPECT_EQ(nothing.exit_code, 1);
    EXPECT_THAT(nothing.output, HasSubstr("manifest"));
}

// Needs no fixture: the site and pack paths given here are mere words, and the refusals concern
// the command line itself.
TEST(PublishCommand, EveryCommandHasHelpAndBadUsageIsRefused) {
    for (const char* command : {"content", "verify", "launcher"}) {
        auto help = testing::run_program(KESTRIN_PUBLISH_EXE, {command, "--help"});
        EXPECT_EQ(help.exit_code, 0);
        EXPECT_THAT(help.output, HasSubstr(std::string("kestrin-publish ") + command));
    }
    auto unknown = testing::run_program(KESTRIN_PUBLISH_EXE, {"content", "site", "--frobnicate"});
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_THAT(unknown.output, HasSubstr("unknown option --frobnicate"));
    // Each --client needs an --executable for the same platform. The message must spell out the
    // missing option with the platform already filled in.
    auto no_executable = testing::run_program(
        KESTRIN_PUBLISH_EXE,
        {"content", "site", "--packs", "p", "--version", "1", "--client", "linux_x86_64=a.zip"});
    EXPECT_EQ(no_executable.exit_code, 2);
    EXPECT_THAT(no_executable.output, HasSubstr("--executable linux_x86_64=PATH"));
}

}  // namespace
}  // namespace kestrin::tools
