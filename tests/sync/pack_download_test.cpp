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
#include <atomic>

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

// A chunked body that runs past the Content-Length sent beside it is read to
// its end: the bar shows the announced length until the body passes it, then
// follows the bytes, and the digest decides, at the first try.
TEST(PackDownload, ABodyLongerThanItAnnouncedIsReadAndTheDigestDecides) {
    std::string body(300000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 % 251);
    std::string chunked;
    for (std::size_t at = 0; at < body.size(); at += 50000) {
        chunked += "c350\r\n" + body.substr(at, 50000) + "\r\n";
    }
    std::atomic<int> asked{0};
    testing::SocketServer server(
        [&](int connection, const std::string&) {
            ++asked;
            testing::send_all(connection,
                              "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n"
                              "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
                                  chunked + "0\r\n\r\n");
        },
        std::chrono::seconds(30));
    testing::TempDir data;
    net::HttpClient http(testing::quick_retries());
    std::vector<Downloading> events;

    const Status result =
        download_pack(http, server.url(), data.path(), testing::pack_of("p.pak", "1", body),
                      [&](SyncEvent event) { events.push_back(std::get<Downloading>(event)); });

    EXPECT_THAT(result, testing::Succeeds());
    EXPECT_TRUE(testing::read_text(data / "p.pak") == body);
    EXPECT_EQ(asked, 1);
    ASSERT_FALSE(events.empty());
    for (const Downloading& event : events) {
        EXPECT_EQ(event.total, std::max<std::uint64_t>(event.done, 100000)) << event.done;
    }
    EXPECT_EQ(events.back().done, body.size());
}

// What would fail alike on every try is tried once: an answer that is not
// HTTP, a status that says "not ever", a body that is not the pack.
TEST(PackDownload, FailuresThatWouldRepeatAreNotRetried) {
    struct Case {
        const char* what;
        std::string answer;
        const char* error_start;
    };
    const Case cases[] = {
        {"malformed status line", "HTTP/1.1 abc\r\n\r\n", "GET "},
        {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "GET "},
        {"other bytes", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nother",
         "checksum mismatch for 'p.pak'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<int> asked{0};
        testing::SocketServer server(
            [&](int connection, const std::string&) {
                ++asked;
                testing::send_all(connection, c.answer);
            },
            std::chrono::seconds(30));
        testing::TempDir data;
        net::HttpClient http(testing::quick_retries());
        ::testing::internal::CaptureStderr();
        const Status result =
            download_pack(http, server.url(), data.path(),
                          testing::pack_of("p.pak", "1", "the pack"), [](SyncEvent) {});
        const std::string diagnostics = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(result);
        EXPECT_THAT(result.error(), StartsWith(c.error_start));
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(diagnostics, "");
    }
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
            EXPECT_EQ(result.error(),
                      "Disco lleno: libera espacio o elige otra carpeta de descargas en Ajustes, y "
                      "vuelve a intentarlo. (" +
                          platform::path_display(data.path()) + ": " + detail);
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
    EXPECT_THAT(failed.error(), StartsWith("Disco lleno: libera espacio o elige otra carpeta de "
                                           "descargas en Ajustes, y vuelve a intentarlo. (" +
                                           platform::path_display(disk.path()) + ": "));
    EXPECT_FALSE(fs::exists(disk / "big.pak.download"));

    EXPECT_THAT(download_pack(http, server.url(), disk.path(),
                              testing::pack_of("fits.pak", "1", fits), [](SyncEvent) {}),
                testing::Succeeds());
}

// A body that goes on past the manifest's download size is cut off there,
// even when it would never end, at the first try; nothing of it stays on
// disk. The compressed size is only carried: a body past it is fine.
TEST(PackDownload, TheDownloadSizeBoundsTheBodyAndTheCompressedSizeDoesNot) {
    testing::ContentServer server;
    Reply endless{200, std::string(65536, 'e'), Reply::Length::Repeated, 1 << 20};
    server.set("/data/endless.pak", endless);
    server.set("/data/small.pak", {200, "a pack of 23 bytes, say"});
    testing::TempDir data;
    net::HttpClient http(testing::quick_retries());

    auto bounded = testing::pack_of("endless.pak", "1", "whatever");
    bounded.download_size = 1000000;
    bounded.compressed_size = 1u << 30;
    EXPECT_THAT(download_pack(http, server.url(), data.path(), bounded, [](SyncEvent) {}),
                testing::FailsWith("reading " + server.url() +
                                   "/data/endless.pak: the body is larger than the 1000000 "
                                   "bytes expected"));
    EXPECT_EQ(server.count("/data/endless.pak"), 1u);
    EXPECT_FALSE(fs::exists(data / "endless.pak.download"));

    auto carried = testing::pack_of("small.pak", "1", "a pack of 23 bytes, say");
    carried.compressed_size = 3;
    carried.uncompressed_size = 3;
    EXPECT_THAT(download_pack(http, server.url(), data.path(), carried, [](SyncEvent) {}),
                testing::Succeeds());
    EXPECT_EQ(testing::read_text(data / "small.pak"), "a pack of 23 bytes, say");
}

}  // namespace
}  // namespace kestrin::sync
