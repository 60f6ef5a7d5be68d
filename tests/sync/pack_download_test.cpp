#include "sync/pack_download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "content_server.h"
#include "platform/paths.h"
#include "small_disk.h"
#include "storage/write_faults.h"
#include "sync/download.h"
#include "sync_test_support.h"
#include "test_support.h"

#ifndef _WIN32
#include "raw_http_server.h"
#endif

namespace kestrin::sync {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::Reply;
using ::testing::StartsWith;

#ifndef _WIN32
// The HTTP client stops at the announced length: the pack is cut short, fails
// its check, and the copy on disk stays as it was.
TEST(PackDownload, ShortLengthHeaderCutsTheBody) {
    testing::RawHttpServer server(
        "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\n0123456789");
    testing::TempDir data;
    testing::write_text(data / "p.pak", "old");
    net::HttpClient http(testing::quick_retries());
    std::vector<SyncEvent> events;

    const Status result =
        download_pack(http, server.url(), data.path(), testing::pack_of("p.pak", "1", "0123456789"),
                      [&](SyncEvent event) { events.push_back(std::move(event)); });

    EXPECT_THAT(result, testing::FailsWith("checksum mismatch for 'p.pak': expected " +
                                           storage::blake3_hex("0123456789") + " got " +
                                           storage::blake3_hex("0123")));
    EXPECT_THAT(testing::fold_downloads(events),
                ElementsAre(SyncEvent(Downloading{"p.pak", 4, 4})));
    EXPECT_EQ(testing::read_text(data / "p.pak"), "old");
    EXPECT_FALSE(std::filesystem::exists(data / "p.pak.download"));
}
#endif

// Whatever the write failure, the partial file goes and the copy on disk
// stays; a full disk is said so, naming the folder, so the player knows what to do.
TEST(PackDownload, AFailedWriteRemovesThePartialFileAndKeepsTheOldPack) {
    struct Case {
        std::uint64_t limit;
        std::error_code error;
        bool disk_full;
    };
    const Case cases[] = {
        {0, storage::disk_full_error(), true},
        {100000, storage::disk_full_error(), true},
        {100000, std::make_error_code(std::errc::io_error), false},
    };
    const std::string content(300000, 'p');
    testing::ContentServer server;
    server.set("/data/p.pak", {200, content});
    for (const Case& c : cases) {
        testing::TempDir data;
        testing::write_text(data / "p.pak", "old");
        net::HttpClient http(testing::quick_retries());
        Status result;
        {
            storage::WriteFaultDrill drill(data.path(), c.limit, c.error);
            result = download_pack(http, server.url(), data.path(),
                                   testing::pack_of("p.pak", "1", content), [](SyncEvent) {});
        }
        ASSERT_FALSE(result);
        const std::string detail = "writing " + platform::path_display(data / "p.pak.download") +
                                   ": " + system_error_text(c.error) + ")";
        if (c.disk_full) {
            EXPECT_EQ(result.error(), "Disco lleno: no queda espacio en " +
                                          platform::path_display(data.path()) +
                                          ". Libera espacio y vuelve a intentarlo. (" + detail);
        } else {
            EXPECT_EQ(result.error() + ")", detail);
        }
        EXPECT_EQ(testing::read_text(data / "p.pak"), "old");
        EXPECT_FALSE(fs::exists(data / "p.pak.download")) << "limit " << c.limit;
    }
}

// On a disk that really fills, the failed download gives its space back: the
// next, smaller pack fits.
TEST(PackDownload, ARealFullDiskIsRecoverable) {
    testing::SmallDisk disk(1 << 20);
    if (!disk.mounted()) GTEST_SKIP() << disk.skip_reason();
    const std::string big(2 << 20, 'b');
    const std::string fits(700 << 10, 'f');
    testing::ContentServer server;
    server.set("/data/big.pak", {200, big});
    server.set("/data/fits.pak", {200, fits});
    net::HttpClient http(testing::quick_retries());

    const Status failed = download_pack(http, server.url(), disk.path(),
                                        testing::pack_of("big.pak", "1", big), [](SyncEvent) {});
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error(), StartsWith("Disco lleno: no queda espacio en " +
                                           platform::path_display(disk.path()) + ". "));
    EXPECT_FALSE(fs::exists(disk / "big.pak.download"));

    EXPECT_THAT(download_pack(http, server.url(), disk.path(),
                              testing::pack_of("fits.pak", "1", fits), [](SyncEvent) {}),
                testing::Succeeds());
}

// A body that goes on past the size the manifest gives is cut off there, even
// when it would never end; nothing of it stays on disk.
TEST(PackDownload, ABodyLongerThanTheManifestSaysIsRefused) {
    testing::ContentServer server;
    Reply endless{200, std::string(65536, 'e'), Reply::Length::Repeated, 1 << 20};
    server.set("/data/p.pak", endless);
    testing::TempDir data;
    net::HttpClient http(testing::quick_retries());
    auto pack = testing::pack_of("p.pak", "1", "whatever");
    pack.compressed_size = 1000000;

    const Status result = download_pack(http, server.url(), data.path(), pack, [](SyncEvent) {});
    EXPECT_THAT(result, testing::FailsWith("reading " + server.url() +
                                           "/data/p.pak: the body is larger than the 1000000 "
                                           "bytes expected"));
    EXPECT_FALSE(fs::exists(data / "p.pak.download"));
}

}  // namespace
}  // namespace kestrin::sync
