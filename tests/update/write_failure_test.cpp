// Write failures in the update's own files: the package download and the
// packer. Each ends with its message, keeps what was there and leaves no
// partial file.

#include <gtest/gtest.h>

#include <string>

#include "loopback_server.h"
#include "platform/paths.h"
#include "storage/write_faults.h"
#include "test_support.h"
#include "update/feed.h"
#include "update/manager.h"
#include "update/package.h"

namespace kestrin::update {
namespace {

namespace fs = std::filesystem;

// Returns the folder it was given so that the call can sit directly inside pack_release. The
// marker in the script tells the versions apart when the file is read back.
fs::path make_app(const fs::path& folder, const std::string& marker) {
    // Incompressible enough that the package is well over the drills' limits.
    std::string noise(200000, '\0');
    // The fixed seed gives the same bytes on every run. The state wraps at 32 bits and its top
    // byte is kept: the first step gives 3554416254, which shifted right by 24 is 211.
    std::uint32_t state = 12345;
    for (char& c : noise) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
    testing::write_text(folder / "kestrin-launcher", "#!/bin/sh\necho " + marker + "\n");
    testing::write_text(folder / "data.bin", noise);
    return folder;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no set order, so the names are sorted to let two listings be
    // compared directly.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(UpdateWriteFailure, ADownloadThatCannotBeWrittenLeavesNoPartialPackage) {
    testing::TempDir dir;
    const auto feed = dir / "feed";
    const auto v1 =
        pack_release(make_app(dir / "v1", "v1"), "kestrin-launcher", "1.0.0", "stable", feed);
    ASSERT_TRUE(v1) << v1.error();
    const auto root = dir / "installed";
    ASSERT_TRUE(install_package(v1->package_file, root));
    // Version 1.1.0 joins the feed only after 1.0.0 is installed, which gives the update check
    // something newer to find.
    ASSERT_TRUE(
        pack_release(make_app(dir / "v2", "v2"), "kestrin-launcher", "1.1.0", "stable", feed));

    testing::LoopbackServer server;
    // The pattern takes a single path segment, and that name is read from the feed folder at each
    // request.
    server.server().Get(
        R"(/feed/([^/]+))", [&](const httplib::Request& request, httplib::Response& response) {
            response.set_content(testing::read_text(feed / std::string(request.matches[1])),
                                 "application/octet-stream");
        });
    server.start();

    auto manager =
        UpdateManager::create(server.url() + "/feed", root / "current" / "kestrin-launcher");
    ASSERT_TRUE(manager) << manager.error();
    auto update = manager->check_for_updates();
    // Two layers are checked: the check itself may fail, or it may succeed and hold no update.
    ASSERT_TRUE(update && *update) << (update ? "no update" : update.error());
    const auto packages = manager->installation().packages_folder();
    // Taken before the download, so any leftover file shows up as a difference afterwards.
    const auto before = names_in(packages);

    // Declared outside the block, and starting as a failure, so the result can still be read once
    // the drill has ended.
    Expected<DownloadedRelease> downloaded = fail("not run");
    {
        // The drill covers only the download. The package holds 200000 bytes of noise, so it
        // passes the limit of 5000 partway through.
        storage::WriteFaultDrill drill(packages, 5000);
        downloaded = manager->download(**update);
    }
    ASSERT_FALSE(downloaded);
    EXPECT_NE(downloaded.error().find("the disk is full; free some space in " +
                                      platform::path_display(packages)),
              std::string::npos)
        << downloaded.error();
    EXPECT_EQ(names_in(packages), before);
    // The installed program must still be the v1 script, untouched by the failed download.
    EXPECT_EQ(testing::read_text(root / "current" / "kestrin-launcher"), "#!/bin/sh\necho v1\n");
}

TEST(UpdateWriteFailure, APackageThatCannotBeWrittenIsNotPublished) {
    testing::TempDir dir;
    const auto feed = dir / "feed";
    ASSERT_TRUE(
        pack_release(make_app(dir / "v1", "v1"), "kestrin-launcher", "1.0.0", "stable", feed));
    // The index is saved after the first release, to be compared in full once the second has
    // failed.
    const auto feed_before = testing::read_text(feed / "releases.stable.json");

    Expected<PublishedRelease> published = fail("not run");
    {
        // The drill starts after 1.0.0 is packed, so only the second release runs into the limit.
        storage::WriteFaultDrill drill(feed, 5000);
        published =
            pack_release(make_app(dir / "v2", "v2"), "kestrin-launcher", "1.1.0", "stable", feed);
    }
    ASSERT_FALSE(published);
    EXPECT_NE(published.error().find(system_error_text(storage::disk_full_error())),
              std::string::npos)
        << published.error();
    // The exact list rules out both a 1.1.0 package and a leftover temporary file, and shows that
    // the 1.0.0 package survives.
    EXPECT_EQ(names_in(feed), (std::vector<std::string>{"kestrin-launcher-1.0.0-full.zip",
                                                        "releases.stable.json"}));
    // An unchanged index means the feed never names a package that was not written.
    EXPECT_EQ(testing::read_text(feed / "releases.stable.json"), feed_before);
}

}  // namespace
}  // namespace kestrin::update
