// docs/nginx-example.conf under a real nginx on loopback, serving a site
// made by the publisher: the two roots, the cache rules, and nothing else.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "content_publisher.h"
#include "fixtures.h"
#include "nginx_server.h"
#include "storage/reading.h"
#include "test_support.h"

namespace kestrin::tools {
namespace {

namespace fs = std::filesystem;
using kestrin::testing::write_text;

// The client archive is only served and compared byte for byte, never unpacked or run, so a
// Windows build does for this test.
TEST(NginxExample, ServesBothRootsWithTheirCacheRulesAndFollowsAPublish) {
    testing::TempDir dir;
    fs::create_directories(dir / "packs");
    write_text(dir / "packs" / "maps.pak", "the maps");
    testing::make_tar_gz(dir / "game.tar.gz", {{"Kestrin.exe", "exe bytes"}});
    ContentOptions options;
    options.site = dir / "site";
    options.packs = dir / "packs";
    options.version = "1";
    options.clients.push_back({"windows_x86_64", dir / "game.tar.gz", "Kestrin.exe", ""});
    auto published = publish_content(options);
    ASSERT_TRUE(published) << published.error();

    testing::NginxServer nginx(dir / "site", dir / "nginx");
    httplib::Client content(nginx.content_url());
    httplib::Client releases(nginx.release_url());

    auto manifest = content.Get("/manifest");
    // A request that got no answer converts to false, so this check has to come before the
    // response is read.
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->status, 200);
    EXPECT_EQ(manifest->body, *storage::read_file(dir / "site" / "content" / "manifest"));
    // no-cache lets a client keep a copy but makes it ask the server before each reuse, so a
    // republish is noticed.
    EXPECT_EQ(manifest->get_header_value("Cache-Control"), "no-cache");

    auto pack = content.Get("/data/maps.pak");
    ASSERT_TRUE(pack);
    EXPECT_EQ(pack->body, "the maps");
    EXPECT_EQ(pack->get_header_value("Cache-Control"), "no-cache");

    // The path comes from the publish report, so the test also checks that the manifest's archive
    // path resolves under the release host.
    auto archive = releases.Get("/" + published->manifest.releases[0].archive_path);
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->status, 200);
    EXPECT_EQ(archive->body, *storage::read_file(dir / "game.tar.gz"));
    // Unlike the manifest and the packs, an archive may be reused without asking again.
    EXPECT_THAT(archive->get_header_value("Cache-Control"), ::testing::HasSubstr("immutable"));

    // Folders, a path climbing out of the root and the content folder's own name must all be
    // refused; any status from 400 up counts.
    for (const char* path : {"/", "/data/", "/generations/", "/../store/", "/content/manifest"}) {
        SCOPED_TRACE(path);
        auto refused = content.Get(path);
        ASSERT_TRUE(refused);
        EXPECT_GE(refused->status, 400);
    }
    EXPECT_EQ(releases.Get("/manifest")->status, 404);

    // The link switch is seen by the very next request.
    write_text(dir / "packs" / "maps.pak", "the new maps");
    options.version = "2";
    ASSERT_TRUE(publish_content(options));
    // The same nginx is still running and was not told to reload.
    EXPECT_EQ(content.Get("/data/maps.pak")->body, "the new maps");
}

}  // namespace
}  // namespace kestrin::tools
