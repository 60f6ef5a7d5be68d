#include "sync/pack_download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "content_server.h"
#include "sync/download.h"
#include "sync_test_support.h"
#include "test_support.h"

#ifndef _WIN32
#include "raw_http_server.h"
#endif

namespace kestrin::sync {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

#ifndef _WIN32
// The HTTP client stops at the announced length: the pack is cut short, fails
// its check, and the copy on disk stays as it was.
TEST(PackDownload, ShortLengthHeaderCutsTheBody) {
    testing::RawHttpServer server(
        "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\n0123456789");
    testing::TempDir data;
    testing::write_text(data / "p.pak", "old");
    net::HttpClient http;
    std::vector<SyncEvent> events;

    const Status result =
        download_pack(http, server.url(), data.path(), testing::pack_of("p.pak", "1", "0123456789"),
                      [&](SyncEvent event) { events.push_back(std::move(event)); });

    EXPECT_THAT(result,
                testing::FailsWith("checksum mismatch for 'p.pak': expected " +
                                   blake3_hex("0123456789") + " got " + blake3_hex("0123")));
    EXPECT_THAT(testing::fold_downloads(events),
                ElementsAre(SyncEvent(Downloading{"p.pak", 4, 4})));
    EXPECT_EQ(testing::read_text(data / "p.pak"), "old");
    EXPECT_FALSE(std::filesystem::exists(data / "p.pak.download"));
}
#endif

#ifdef __linux__
TEST(PackDownload, FailureToWriteIsOurs) {
    testing::ContentServer server;
    server.set("/x", {200, "some bytes"});
    net::HttpClient http;
    const auto result =
        download_to_file(http, server.url() + "/x", "/dev/full", "x", [](SyncEvent) {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().stage, DownloadError::Stage::Write);
    EXPECT_FALSE(result.error().server_side());
    EXPECT_THAT(result.error().message, StartsWith("writing /dev/full: "));
}
#endif

}  // namespace
}  // namespace kestrin::sync
