// `kestrin-publish launcher` adds builds to the feed an installed launcher
// reads; the dev server serves it, and verify checks the feed's packages.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "child_process.h"
#include "dev_server.h"
#include "test_support.h"
#include "update/feed.h"
#include "update/manager.h"
#include "update/package.h"

namespace kestrin::tools {
namespace {

namespace fs = std::filesystem;
using kestrin::testing::TempDir;
using kestrin::testing::write_text;
using ::testing::HasSubstr;

// Used both as the --platform argument and as the feed's folder name, so the test looks where the
// publisher was told to write.
const std::string kPlatform(update::UPDATE_FEED_PLATFORM);

// Runs the real kestrin-publish program, so the tests judge the exit code and output an operator
// would get.
testing::RunResult publish_launcher_build(const fs::path& site, const fs::path& app,
                                          const std::string& version) {
    return testing::run_program(KESTRIN_PUBLISH_EXE,
                                {"launcher", site.string(), "--app", app.string(), "--version",
                                 version, "--platform", kPlatform});
}

// The order matters: 1.0.0 is installed from the feed folder before 1.1.0 is published, so the
// installed launcher has something newer to find over HTTP.
TEST(LauncherRelease, AnInstalledLauncherFindsAndAcceptsTheNewBuild) {
    TempDir dir;
    const fs::path site = dir / "site";
    write_text(dir / "v1" / "kestrin-launcher", "launcher 1.0.0");
    write_text(dir / "v2" / "kestrin-launcher", "launcher 1.1.0");
    write_text(dir / "v2" / "lib" / "extra.so", "new library");

    auto first = publish_launcher_build(site, dir / "v1", "1.0.0");
    ASSERT_EQ(first.exit_code, 0) << first.output;
    const fs::path feed = site / "releases" / "launcher" / kPlatform;
    ASSERT_TRUE(
        update::install_package(feed / "kestrin-launcher-1.0.0-full.zip", dir / "installed"));

    auto second = publish_launcher_build(site, dir / "v2", "1.1.0");
    ASSERT_EQ(second.exit_code, 0) << second.output;
    // A published version is never replaced under the players' feet.
    auto again = publish_launcher_build(site, dir / "v1", "1.1.0");
    // The refusal also leaves the feed with two packages, the number verify reports further down.
    EXPECT_EQ(again.exit_code, 1);

    DevServerOptions serve;
    serve.content_root = site / "content";
    serve.release_root = site / "releases";
    // Port 0 lets the system pick a free port; release_port() tells which one it was.
    serve.content_port = 0;
    serve.release_port = 0;
    auto server = DevServer::start(std::move(serve));
    ASSERT_TRUE(server) << server.error();
    const std::string releases_host =
        "http://127.0.0.1:" + std::to_string(server->release_port()) + "/";

    // The manager is given the path of the launcher installed above, so its update check starts
    // from the 1.0.0 install.
    auto manager = update::UpdateManager::create(
        update::feed_location(releases_host), dir / "installed" / "current" / "kestrin-launcher");
    ASSERT_TRUE(manager) << manager.error();
    auto found = manager->check_for_updates();
    ASSERT_TRUE(found) << found.error();
    // `found` has two layers: the check itself can fail, and a check that worked can still hold no
    // update. Both are tested before the double dereference.
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->version, "1.1.0");
    auto downloaded = manager->download(**found);
    EXPECT_TRUE(downloaded) << downloaded.error();

    // Only launcher builds were published, so verify must fail on the missing manifest and still
    // go on to check both packages.
    auto no_content = testing::run_program(KESTRIN_PUBLISH_EXE, {"verify", site.string()});
    EXPECT_EQ(no_content.exit_code, 1);
    EXPECT_THAT(no_content.output, HasSubstr("PROBLEM manifest"));
    EXPECT_THAT(no_content.output, HasSubstr("2 launcher packages checked"));
    // The exit code is already 1 because of the manifest, so whether the feed itself is in order
    // can be read only from the text.
    EXPECT_THAT(no_content.output, ::testing::Not(HasSubstr("launcher feed")));

    // A damaged package is reported the way a launcher would refuse it.
    const fs::path package = feed / "kestrin-launcher-1.1.0-full.zip";
    // One added byte changes both the length and the hash, so verify has to report both.
    write_text(package, testing::read_text(package) + "x");
    auto damaged = testing::run_program(KESTRIN_PUBLISH_EXE, {"verify", site.string()});
    EXPECT_EQ(damaged.exit_code, 1);
    EXPECT_THAT(damaged.output, HasSubstr("kestrin-launcher-1.1.0-full.zip: size"));
    EXPECT_THAT(damaged.output, HasSubstr("SHA-256 mismatch"));
}

// Each case gets one argument wrong: an unknown platform, an app folder that was never made, a
// version that is no number, and no version at all. The expected text must point to that argument.
TEST(LauncherRelease, BadInputIsAClearError) {
    TempDir dir;
    write_text(dir / "app" / "kestrin-launcher", "x");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--app", (dir / "app").string(), "--version", "1.0.0", "--platform", "mac"},
         "'win' or 'linux'"},
        {{"--app", (dir / "none").string(), "--version", "1.0.0", "--platform", "win"},
         "not a folder"},
        {{"--app", (dir / "app").string(), "--version", "one", "--platform", "win"}, "one"},
        {{"--app", (dir / "app").string(), "--platform", "win"}, "--version is required"},
    };
    for (const auto& [options, expected] : cases) {
        std::vector<std::string> args = {"launcher", (dir / "site").string()};
        args.insert(args.end(), options.begin(), options.end());
        auto result = testing::run_program(KESTRIN_PUBLISH_EXE, args);
        // Any non-zero code will do here; the message is what tells the cases apart.
        EXPECT_NE(result.exit_code, 0) << expected;
        EXPECT_THAT(result.output, HasSubstr(expected));
    }
}

}  // namespace
}  // namespace kestrin::tools
