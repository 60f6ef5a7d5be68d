/*
 * Exercises the path of a release from an application folder to an installation, on real files in
 * a temporary folder that each test makes for itself. One group digests a file, packs a folder
 * into a zip plus a feed, reads the feed back and installs the zip, comparing each stage with the
 * one before. The other group skips the packer and writes archives directly with libarchive, so
 * that the extractor meets entry names and links it must refuse. Refusals are checked twice: by
 * the returned result and by what is, or is not, on the disk afterwards.
 */
#include "update/package.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/target.h"
#include "test_support.h"
#include "update/feed.h"
#include "update/installation.h"

namespace kestrin::update {
namespace {

namespace fs = std::filesystem;

bool is_executable(const fs::path& path) {
    return (fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

// Gives the path of each entry under the folder, relative to it. The iterator does not descend
// into directory links by default, so a linked folder appears as one name and its contents are not
// listed a second time.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // UTF-8 and '/' on every system (generic_string() is the ANSI code page on Windows).
        std::string name = platform::path_display(entry.path().lexically_relative(folder));
        std::replace(name.begin(), name.end(), '\\', '/');
        names.push_back(name);
    }
    // Directory iteration has no fixed order, so the names are sorted before a test compares them
    // with a literal list. The comparison is by unsigned byte, which puts names that start with a
    // non-ASCII letter after the ASCII ones.
    std::sort(names.begin(), names.end());
    return names;
}

// A small application folder: a program, data in a subfolder, a link (where
// the system makes them: not on Windows, see UNPACKS_SYMBOLIC_LINKS), a
// non-ASCII name and a stale descriptor that the packer must replace.
fs::path make_app(const testing::TempDir& dir, const std::string& marker) {
    const auto app = dir / ("app-" + marker);
    testing::write_text(app / "kestrin-launcher", "#!/bin/sh\necho " + marker + "\n");
    fs::permissions(app / "kestrin-launcher", fs::perms::owner_exec, fs::perm_options::add);
    testing::write_text(app / "lib" / "data.txt", marker);
    testing::write_text(app / platform::path_from_utf8("ñandú") / platform::path_from_utf8("ü.txt"),
                        "ü");
    // The target is relative to the link's own folder, so the link still leads to the right "lib"
    // once the tree is unpacked somewhere else.
    if (platform::UNPACKS_SYMBOLIC_LINKS) fs::create_directory_symlink("lib", app / "lib-link");
    testing::write_text(app / "kestrin-package.json", R"({"id":"stale","version":"0.0.1"})");
    return app;
}

TEST(FileDigests, MatchKnownValues) {
    testing::TempDir dir;
    testing::write_text(dir / "abc", "abc");
    const auto digests = digest_file(dir / "abc");
    ASSERT_TRUE(digests) << digests.error();
    EXPECT_EQ(digests->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(digests->sha1, "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(digests->size, 3u);
}

TEST(Packer, PublishesAndInstallsAFolderAsItIs) {
    testing::TempDir dir;
    const auto app = make_app(dir, "v1");
    const auto feed = dir / "feed";

    const auto release = pack_release(app, "kestrin-launcher", "1.0.0", "stable", feed);
    ASSERT_TRUE(release) << release.error();
    EXPECT_EQ(release->package_file, feed / "kestrin-launcher-1.0.0-full.zip");
    EXPECT_EQ(release->feed_file, feed / "releases.stable.json");

    const auto assets = parse_feed(testing::read_text(release->feed_file));
    ASSERT_TRUE(assets) << assets.error();
    ASSERT_EQ(assets->size(), 1u);
    // The zip is digested again from the disk, so the feed entry is held against the bytes really
    // published and not against what the packer reports about them.
    const auto digests = digest_file(release->package_file);
    ASSERT_TRUE(digests);
    EXPECT_EQ((*assets)[0].package_id, "kestrin-launcher");
    EXPECT_EQ((*assets)[0].version, "1.0.0");
    EXPECT_EQ((*assets)[0].type, "Full");
    EXPECT_EQ((*assets)[0].file_name, "kestrin-launcher-1.0.0-full.zip");
    EXPECT_EQ((*assets)[0].size, digests->size);
    EXPECT_EQ((*assets)[0].sha256, digests->sha256);
    EXPECT_EQ((*assets)[0].sha1, digests->sha1);

    const auto root = dir / "installed";
    const auto installed = install_package(release->package_file, root);
    ASSERT_TRUE(installed) << installed.error();
    const auto current = root / "current";
    std::vector<std::string> expected = {
        "kestrin-launcher", "kestrin-package.json", "lib", "lib/data.txt", "ñandú", "ñandú/ü.txt"};
    if (platform::UNPACKS_SYMBOLIC_LINKS) {
        // Keeps the list in the order that listing() sorts by: "lib" is at index 2 and
        // "lib/data.txt" at index 3, and "lib-link" goes between them because '-' (0x2D) sorts
        // before '/' (0x2F).
        expected.insert(expected.begin() + 3, "lib-link");
        EXPECT_TRUE(fs::is_symlink(current / "lib-link"));
        EXPECT_EQ(testing::read_text(current / "lib-link" / "data.txt"), "v1");
    }
    EXPECT_EQ(listing(current), expected);
    // The execute bit set by make_app must survive the zip, and the data file shows that it is not
    // simply given to everything.
    if (testing::kExecuteBits) {
        EXPECT_TRUE(is_executable(current / "kestrin-launcher"));
        EXPECT_FALSE(is_executable(current / "lib" / "data.txt"));
    }
    EXPECT_EQ(testing::read_text(current / platform::path_from_utf8("ñandú/ü.txt")), "ü");

    const auto installation = find_installation(current / "kestrin-launcher");
    ASSERT_TRUE(installation) << installation.error();
    EXPECT_EQ(installation->root, root);
    // The id and version are those given to pack_release, not the "stale" and "0.0.1" that
    // make_app left in the folder, which shows that the descriptor was replaced.
    EXPECT_EQ(installation->package.id, "kestrin-launcher");
    EXPECT_EQ(installation->package.version, "1.0.0");
    EXPECT_EQ(installation->channel(), "stable");
    // The source folder holds a program and a descriptor too, yet that alone does not make it an
    // installation.
    EXPECT_FALSE(find_installation(app / "kestrin-launcher"));

    // The staging id is made once and kept.
    const auto id = staging_id(root);
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(staging_id(root), id);

    // Installing over an installation is refused.
    EXPECT_FALSE(install_package(release->package_file, root));
}

TEST(Packer, SameFolderGivesTheSameBytesAndAPublishedReleaseStays) {
    testing::TempDir dir;
    const auto app = make_app(dir, "v1");
    // Two feed folders are needed, because packing the same version into one feed twice is
    // refused, as checked below.
    const auto a = pack_release(app, "app", "1.0.0", "c", dir / "feed-a");
    const auto b = pack_release(app, "app", "1.0.0", "c", dir / "feed-b");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->asset.sha256, b->asset.sha256);

    const auto before = testing::read_text(a->package_file);
    // Equal input gives equal bytes, so without this change a package that was wrongly overwritten
    // would look the same as before.
    testing::write_text(app / "lib" / "data.txt", "changed");
    EXPECT_FALSE(pack_release(app, "app", "1.0.0", "c", dir / "feed-a"));
    EXPECT_EQ(testing::read_text(a->package_file), before);

    ASSERT_TRUE(pack_release(app, "app", "1.1.0", "c", dir / "feed-a"));
    const auto assets = parse_feed(testing::read_text(dir / "feed-a" / "releases.c.json"));
    ASSERT_TRUE(assets);
    // 1.0.0 and 1.1.0: the refused attempt in between added no entry.
    EXPECT_EQ(assets->size(), 2u);
}

TEST(Packer, RefusesBadInputAndLeavesNothingBehind) {
    testing::TempDir dir;
    const auto app = make_app(dir, "v1");
    // One refused call: each case has a single thing wrong with it, and arrange runs just before
    // packing to prepare the folder.
    struct Case {
        const char* name;
        std::string id, version, channel;
        fs::path feed;
        std::function<void()> arrange;
    };
    const auto feed = dir / "feed";
    std::vector<Case> cases = {
        {"version not semantic", "app", "1.0", "c", feed, [] {}},
        {"id with a slash", "a/b", "1.0.0", "c", feed, [] {}},
        {"no channel", "app", "1.0.0", "", feed, [] {}},
        {"feed inside the app", "app", "1.0.0", "c", app / "feed", [] {}},
    };
    if (platform::UNPACKS_SYMBOLIC_LINKS) {
        // From "lib" the two ".." steps climb to the app folder and then to its parent, so the
        // target is outside what is packed. This case stays last because the cases share one app
        // folder and the link remains there, where it could be the reason for a later refusal.
        cases.push_back({"link leaving the folder", "app", "1.0.0", "c", feed,
                         [&] { fs::create_symlink("../../etc/passwd", app / "lib" / "escape"); }});
    }
    for (const auto& c : cases) {
        c.arrange();
        EXPECT_FALSE(pack_release(app, c.id, c.version, c.channel, c.feed)) << c.name;
        std::error_code ec;
        // A feed folder that was created but is empty is accepted; a package or feed file in it is
        // not.
        EXPECT_TRUE(!fs::exists(c.feed) || fs::is_empty(c.feed)) << c.name;
    }
}

// Hand-made archives for what our packer never writes.
struct RawEntry {
    std::string name;
    unsigned type = AE_IFREG;
    std::string content;
    std::string link;  // symlink target
};

// Stores names and link targets as given, in the order given, which matters where a later entry
// passes through an earlier link. It returns void because the ASSERT macros need that; a failed
// one leaves this function but not the calling test.
void write_zip(const fs::path& file, const std::vector<RawEntry>& entries) {
    archive* out = archive_write_new();
    archive_write_set_format_zip(out);
#ifdef _WIN32
    ASSERT_EQ(archive_write_open_filename_w(out, file.c_str()), ARCHIVE_OK);
#else
    ASSERT_EQ(archive_write_open_filename(out, file.c_str()), ARCHIVE_OK);
#endif
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, 0644);
        if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
        // The size belongs to the header, so it has to be set before the header is written and the
        // data follows.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        archive_write_header(out, entry);
        if (!e.content.empty()) archive_write_data(out, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(out);
    archive_write_free(out);
}

TEST(ExtractPackage, RefusesEntriesThatWouldLandOutside) {
    testing::TempDir dir;
    // Two extra levels keep the escapes inside the temporary folder, where they can be looked for.
    // With the destination a/b/out, "../evil.txt" would land in a/b, and the link target
    // "../../evil.txt" leads to a/evil.txt.
    const auto inner = dir / "a" / "b";
    fs::create_directories(inner);
    const RawEntry fine{"fine.txt", AE_IFREG, "ok", ""};
    // A good first entry must not save a package that has a bad one after it. In "through a link"
    // the file would land in "sub", inside the destination, so there the returned result is what
    // shows the refusal.
    std::vector<std::pair<const char*, std::vector<RawEntry>>> cases = {
        {"dot-dot", {fine, {"../evil.txt", AE_IFREG, "x", ""}}},
        {"dot-dot inside", {fine, {"sub/../../evil.txt", AE_IFREG, "x", ""}}},
        {"absolute", {fine, {(dir / "evil.txt").string(), AE_IFREG, "x", ""}}},
        {"backslash", {fine, {"..\\evil.txt", AE_IFREG, "x", ""}}},
        {"link out", {fine, {"out", AE_IFLNK, "", "../../evil.txt"}}},
        {"absolute link", {fine, {"out", AE_IFLNK, "", (dir / "evil.txt").string()}}},
        {"through a link",
         {{"sub", AE_IFDIR, "", ""},
          {"hop", AE_IFLNK, "", "sub"},
          {"hop/evil.txt", AE_IFREG, "x", ""}}},
    };
    // A drive on Windows; an ordinary name elsewhere.
    if (platform::IS_WINDOWS)
        cases.push_back({"drive letter", {fine, {"C:evil.txt", AE_IFREG, "x", ""}}});
    for (const auto& [name, entries] : cases) {
        const auto package = dir / "package.zip";
        write_zip(package, entries);
        const auto destination = inner / "out";
        const auto result = extract_package(package, destination);
        EXPECT_FALSE(result) << name;
        std::error_code ignored;
        // A refused package may leave a partly filled destination. It has to go before the next
        // round, because an existing destination is itself a reason to refuse and would hide
        // whether the entry was caught.
        fs::remove_all(destination, ignored);
        EXPECT_FALSE(fs::exists(destination)) << name;
        EXPECT_FALSE(fs::exists(dir / "evil.txt")) << name;
        EXPECT_FALSE(fs::exists(dir / "a" / "evil.txt")) << name;
        EXPECT_FALSE(fs::exists(inner / "evil.txt")) << name;
    }
}

TEST(ExtractPackage, RefusesWhatIsNotAPackageAndAnExistingDestination) {
    testing::TempDir dir;
    testing::write_text(dir / "not.zip", "this is plain text, not an archive");
    const auto result = extract_package(dir / "not.zip", dir / "out");
    ASSERT_FALSE(result);
    // The error has to name the file, so that a reader of the message knows which package was bad.
    EXPECT_NE(result.error().find("not.zip"), std::string::npos) << result.error();
    EXPECT_FALSE(fs::exists(dir / "out"));

    write_zip(dir / "ok.zip", {{"a.txt", AE_IFREG, "a", ""}});
    fs::create_directory(dir / "taken");
    testing::write_text(dir / "taken" / "keep.txt", "mine");
    EXPECT_FALSE(extract_package(dir / "ok.zip", dir / "taken"));
    EXPECT_EQ(testing::read_text(dir / "taken" / "keep.txt"), "mine");

    // The same archive unpacks into a new folder, so the refusal above was due to the destination
    // and not to the archive.
    ASSERT_TRUE(extract_package(dir / "ok.zip", dir / "fresh"));
    EXPECT_EQ(testing::read_text(dir / "fresh" / "a.txt"), "a");
}

}  // namespace
}  // namespace kestrin::update
