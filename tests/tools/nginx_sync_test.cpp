// The whole chain with a real web server: kestrin-publish writes a site,
// nginx serves it with the configuration shipped in docs/, and the sync
// engine installs from it, verifies, and then fetches only what a republish
// changed. What was downloaded is read from nginx's own access log.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "child_process.h"
#include "content_publisher.h"
#include "fixtures.h"
#include "nginx_server.h"
#include "sync/events.h"
#include "sync/run.h"
#include "test_support.h"

namespace kestrin::tools {
namespace {

namespace fs = std::filesystem;
using kestrin::testing::read_text;
using kestrin::testing::write_text;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using ::testing::VariantWith;

struct SyncOutcome {
    Status result;
    std::vector<sync::SyncEvent> events;
};

class NginxSyncTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir_ / "packs");
        write_text(dir_ / "packs" / "maps.pak", std::string(150000, 'm'));
        write_text(dir_ / "packs" / "sounds.pak", "the sounds");
        write_text(dir_ / "packs" / "textures.pak", std::string(70000, 't'));

        testing::make_tar_gz(dir_ / "game.tar.gz", {{"bin/game", "#!/bin/sh\necho playing\n"}});
    }

    Status publish(const std::string& version) {
        ContentOptions options;
        options.site = dir_ / "site";
        options.packs = dir_ / "packs";
        options.version = version;
        options.clients.push_back(
            {std::string(sync::PLATFORM_KEY), dir_ / "game.tar.gz", "bin/game", ""});
        auto report = publish_content(options);
        if (!report) return fail(report.error());
        return {};
    }

    SyncOutcome sync_with(testing::NginxServer& nginx) {
        SyncOutcome outcome;
        outcome.result = sync::run(
            {nginx.content_url(), nginx.release_url(), dir_ / "player", dir_ / "player" / "client"},
            [&](sync::SyncEvent event) { outcome.events.push_back(std::move(event)); });
        return outcome;
    }

    // The requests logged since the previous call.
    std::vector<std::string> new_requests(testing::NginxServer& nginx) {
        auto all = nginx.access_log();
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
        seen_ = all.size();
        return fresh;
    }

    testing::TempDir dir_;
    std::size_t seen_ = 0;
};

TEST_F(NginxSyncTest, InstallsVerifiesAndFetchesOnlyTheChangedPack) {
    ASSERT_TRUE(publish("1"));
    testing::NginxServer nginx(dir_ / "site", dir_ / "nginx");
    const fs::path data = dir_ / "player" / "data";

    // First install: the manifest, every pack and the client archive, once each.
    auto first = sync_with(nginx);
    ASSERT_TRUE(first.result) << first.result.error();
    EXPECT_THAT(first.events.back(), VariantWith<sync::Updated>(sync::Updated{"1"}));
    for (const char* pack : {"maps.pak", "sounds.pak", "textures.pak"}) {
        EXPECT_EQ(read_text(data / pack), read_text(dir_ / "packs" / pack)) << pack;
    }
    EXPECT_EQ(read_text(dir_ / "player" / "client" / "bin" / "game"), "#!/bin/sh\necho playing\n");
    auto requests = new_requests(nginx);
    const std::string archive_request = "GET /clients/" + std::string(sync::PLATFORM_KEY) + "/";
    EXPECT_EQ(std::ranges::count(requests, "GET /manifest 200"), 1);
    EXPECT_EQ(std::ranges::count(requests, "GET /data/maps.pak 200"), 1);
    EXPECT_EQ(std::ranges::count(requests, "GET /data/sounds.pak 200"), 1);
    EXPECT_EQ(std::ranges::count(requests, "GET /data/textures.pak 200"), 1);
    EXPECT_EQ(std::ranges::count_if(requests,
                                    [&](const std::string& line) {
                                        return line.starts_with(archive_request) &&
                                               line.ends_with(" 200");
                                    }),
              1);

    // Same version again: every pack is checked on disk and none is requested.
    auto verify = sync_with(nginx);
    ASSERT_TRUE(verify.result) << verify.result.error();
    EXPECT_THAT(verify.events,
                ElementsAre(VariantWith<sync::CheckingVersion>(sync::CheckingVersion{}),
                            VariantWith<sync::VerifyingFiles>(sync::VerifyingFiles{}),
                            VariantWith<sync::UpToDate>(sync::UpToDate{})));
    EXPECT_THAT(new_requests(nginx), ElementsAre("GET /manifest 200"));

    // A republish with one pack changed: only that pack travels, through its
    // index and a range of it (the old copy shares no chunk with it).
    write_text(dir_ / "packs" / "sounds.pak", "the new sounds");
    ASSERT_TRUE(publish("2"));
    auto update = sync_with(nginx);
    ASSERT_TRUE(update.result) << update.result.error();
    EXPECT_THAT(update.events.back(), VariantWith<sync::Updated>(sync::Updated{"2"}));
    EXPECT_EQ(read_text(data / "sounds.pak"), "the new sounds");
    EXPECT_EQ(read_text(data / "version.txt"), "2");
    EXPECT_THAT(new_requests(nginx),
                UnorderedElementsAre("GET /manifest 200", "GET /data/sounds.pak.idx 200",
                                     "GET /data/sounds.pak 206"));
}

// A new client build with one file changed: the launcher fetches the client
// index and a range of its chunk file, never the archive, and the installed
// client is the new build exactly.
TEST_F(NginxSyncTest, APatchedClientFetchesOnlyTheChangedChunks) {
    std::string asset(600000, '\0');
    for (std::size_t i = 0; i < asset.size(); ++i) asset[i] = static_cast<char>((i * 7919) >> 5);
    testing::make_tar_gz(dir_ / "game.tar.gz",
                         {{"bin/game", "#!/bin/sh\necho playing\n"}, {"data/asset", asset}});
    ASSERT_TRUE(publish("1"));
    testing::NginxServer nginx(dir_ / "site", dir_ / "nginx");
    auto first = sync_with(nginx);
    ASSERT_TRUE(first.result) << first.result.error();
    new_requests(nginx);

    testing::make_tar_gz(dir_ / "game.tar.gz",
                         {{"bin/game", "#!/bin/sh\necho playing v2\n"}, {"data/asset", asset}});
    ASSERT_TRUE(publish("2"));
    auto patched = sync_with(nginx);
    ASSERT_TRUE(patched.result) << patched.result.error();
    EXPECT_THAT(patched.events.back(), VariantWith<sync::Updated>(sync::Updated{"2"}));
    const fs::path client = dir_ / "player" / "client";
    EXPECT_EQ(read_text(client / "bin" / "game"), "#!/bin/sh\necho playing v2\n");
    EXPECT_EQ(read_text(client / "data" / "asset"), asset);

    // The run's progress counted the chunks fetched, not the archive.
    const sync::RunProgress* last = nullptr;
    for (const auto& event : patched.events) {
        if (const auto* progress = std::get_if<sync::RunProgress>(&event)) last = progress;
    }
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->done, last->total);
    EXPECT_GT(last->total, 0u);
    EXPECT_LT(last->total, fs::file_size(dir_ / "game.tar.gz") / 2);

    const auto requests = new_requests(nginx);
    EXPECT_EQ(
        std::ranges::count_if(
            requests, [](const std::string& line) { return line.ends_with(".tar.gz.cidx 200"); }),
        1);
    EXPECT_EQ(
        std::ranges::count_if(
            requests, [](const std::string& line) { return line.ends_with(".tar.gz.chunks 206"); }),
        1);
    EXPECT_EQ(std::ranges::count_if(requests,
                                    [](const std::string& line) {
                                        return line.find(".tar.gz ") != std::string::npos;
                                    }),
              0);
}

}  // namespace
}  // namespace kestrin::tools
