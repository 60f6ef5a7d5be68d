// Downloads over a network that fails: dropped connections, edges that answer
// 503 or 429, servers that ignore ranges or change the file, a transfer that
// drips. Each case ends with the right bytes and the requests it should take,
// or with the failure text after the attempts it should make.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <mutex>

#include "faulty_server.h"
#include "platform/paths.h"
#include "storage/blake3.h"
#include "sync/download.h"
#include "sync/pack_download.h"
#include "sync_test_support.h"
#include "test_support.h"

namespace kestrin::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Eq;
using testing::Fault;
using ::testing::HasSubstr;
using ::testing::Matcher;
using ::testing::StartsWith;
using Kind = testing::Fault::Kind;

// Not one repeated byte, so a piece out of place changes the digest.
std::string pattern(std::size_t size, std::uint32_t seed) {
    std::string body(size, '\0');
    for (char& c : body) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    return body;
}

const std::string kBody = pattern(200000, 1);
const std::string kNewBody = pattern(150000, 2);

// The launcher's set-up with short waits that are recorded instead of slept,
// and a speed floor of 1000 B/s over one second.
struct Network {
    Network() {
        options = testing::quick_retries();
        options.retry.sleep = [this](std::chrono::milliseconds delay) {
            std::lock_guard lock(mutex);
            waits.push_back(delay);
        };
        options.low_speed_bytes = 1000;
        options.low_speed_window = 1s;
    }
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> waits;
    net::HttpClientOptions options;
};

int retry_lines(const std::string& diagnostics) {
    int count = 0;
    for (std::size_t at = 0; (at = diagnostics.find("; retrying in ", at)) != std::string::npos;
         ++at) {
        ++count;
    }
    return count;
}

TEST(FaultyNetwork, EachFaultEndsWithTheRightBytesOrTheFailureText) {
    const Matcher<std::string> whole = Eq("");
    const Matcher<std::string> rest = Eq("bytes=70000-");
    const Matcher<std::string> some_rest = StartsWith("bytes=");
    struct Case {
        std::string label;
        std::vector<Fault> script;
        std::string expected;                          // the body the pack must end with
        std::vector<Matcher<std::string>> ranges;      // one per request
        std::string failure;                           // start of the failure text; empty: stored
        std::vector<std::chrono::milliseconds> waits;  // asked of the retry policy, when checked
    };
    const std::string reset_text = "reading ";
    const Case cases[] = {
        {"reset at byte 70000", {{Kind::ResetAt, 70000}}, kBody, {whole, rest}, "", {1ms}},
        {"503 then 200", {{Kind::Status, 0, 503}}, kBody, {whole, whole}, "", {1ms}},
        {"429 with Retry-After in seconds",
         {{Kind::Status, 0, 429, "7"}},
         kBody,
         {whole, whole},
         "",
         {7000ms}},
        {"Retry-After beyond the cap",
         {{Kind::Status, 0, 503, "86400"}},
         kBody,
         {whole, whole},
         "",
         {60000ms}},
        {"range ignored: the whole file again",
         {{Kind::ResetAt, 70000}, {Kind::IgnoreRange}},
         kBody,
         {whole, rest},
         "",
         {}},
        {"validator changed between attempts",
         {{Kind::ResetAt, 70000}, {Kind::NewVersion}},
         kNewBody,
         {whole, rest},
         "",
         {}},
        {"drip below the floor", {{Kind::Drip}}, kBody, {whole, some_rest}, "", {}},
        {"404 is not retried", {{Kind::Status, 0, 404}}, "", {whole}, "GET ", {}},
        {"a part of the file asked for whole", {{Kind::PartAnyway, 1000}}, "", {whole}, "GET ", {}},
        {"403 is not retried", {{Kind::Status, 0, 403}}, "", {whole}, "GET ", {}},
        {"503 until the attempts are used up",
         {{Kind::Status, 0, 503}, {Kind::Status, 0, 503}, {Kind::Status, 0, 503}},
         "",
         {whole, whole, whole},
         "GET ",
         {1ms, 2ms}},
        {"resets until the attempts are used up",
         {{Kind::ResetAt, 1000}, {Kind::ResetAt, 1000}, {Kind::ResetAt, 1000}},
         "",
         {whole, Eq("bytes=1000-"), Eq("bytes=2000-")},
         reset_text,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        testing::FaultyServer server("/data/p.pak", kBody, "\"v1\"");
        server.set_next_version(kNewBody, "\"v2\"");
        server.script(c.script);
        testing::TempDir data;
        testing::write_text(data / "p.pak", "old");
        Network network;
        net::HttpClient http(network.options);
        const std::string expected = c.expected.empty() ? kBody : c.expected;
        std::vector<SyncEvent> events;

        ::testing::internal::CaptureStderr();
        const Status result =
            download_pack(http, server.url(), data.path(), testing::pack_of("p.pak", "1", expected),
                          [&](SyncEvent event) { events.push_back(std::move(event)); });
        const std::string diagnostics = ::testing::internal::GetCapturedStderr();

        std::vector<std::string> ranges;
        for (const auto& request : server.requests()) ranges.push_back(request.range);
        EXPECT_THAT(ranges, ::testing::ElementsAreArray(c.ranges));
        // One line for each retry.
        EXPECT_EQ(retry_lines(diagnostics), static_cast<int>(c.ranges.size()) - 1) << diagnostics;
        if (!c.waits.empty()) {
            EXPECT_EQ(network.waits, c.waits);
        }
        if (c.failure.empty()) {
            EXPECT_THAT(result, testing::Succeeds());
            EXPECT_EQ(testing::read_text(data / "p.pak"), expected);
            EXPECT_FALSE(fs::exists(data / "p.pak.download"));
            EXPECT_FALSE(fs::exists(data / "p.pak.download.resume"));
            // Progress runs on across attempts to the whole size.
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.back(),
                      SyncEvent(Downloading{"p.pak", expected.size(), expected.size()}));
        } else {
            ASSERT_FALSE(result);
            EXPECT_THAT(result.error(), StartsWith(c.failure + server.url() + "/data/p.pak"));
            EXPECT_EQ(testing::read_text(data / "p.pak"), "old");
        }
    }
}

// What a launcher killed halfway leaves: the partial file and its record. The
// next start hashes what is there and asks only for the rest.
TEST(FaultyNetwork, APartialFileFromAnEarlierStartIsContinued) {
    testing::FaultyServer server("/data/p.pak", kBody, "\"v1\"");
    testing::TempDir data;
    const auto pack = testing::pack_of("p.pak", "1", kBody);
    {
        // The first start: the connection drops at byte 70000 and its one try ends the run.
        net::HttpClientOptions one_try = testing::quick_retries();
        one_try.retry.attempts = 1;
        net::HttpClient http(one_try);
        server.script({{Kind::ResetAt, 70000}});
        ::testing::internal::CaptureStderr();
        const Status first = download_pack(http, server.url(), data.path(), pack, [](SyncEvent) {});
        ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(first);
        EXPECT_THAT(first.error(), StartsWith("reading " + server.url() + "/data/p.pak: "));
        EXPECT_EQ(testing::read_text(data / "p.pak.download"), kBody.substr(0, 70000));
    }
    // The next start: a new process, a new client.
    net::HttpClient http(testing::quick_retries());
    std::vector<SyncEvent> events;
    ::testing::internal::CaptureStderr();
    EXPECT_THAT(download_pack(http, server.url(), data.path(), pack,
                              [&](SyncEvent event) { events.push_back(std::move(event)); }),
                testing::Succeeds());
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::read_text(data / "p.pak"), kBody);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].range, "bytes=70000-");
    EXPECT_EQ(requests[1].if_range, "\"v1\"");
    // The first event already counts the bytes that were on disk.
    ASSERT_FALSE(events.empty());
    const auto& first = std::get<Downloading>(events.front());
    EXPECT_GT(first.done, 70000u);
    EXPECT_EQ(first.total, kBody.size());
}

// A server whose ETag holds a control character gave no validator: the
// dropped download is continued without If-Range rather than stuck on a
// request that cannot be sent.
TEST(FaultyNetwork, AnETagWithAControlCharacterIsNoValidator) {
    for (const std::string etag : {"\"v1\rx\"", "\"v1\tx\"", "\"v1\x01\"", "\"v1\x7f\""}) {
        SCOPED_TRACE(::testing::PrintToString(etag));
        testing::FaultyServer server("/data/p.pak", kBody, etag);
        server.script({{Kind::ResetAt, 70000}});
        testing::TempDir data;
        net::HttpClient http(testing::quick_retries());
        ::testing::internal::CaptureStderr();
        const Status result =
            download_pack(http, server.url(), data.path(), testing::pack_of("p.pak", "1", kBody),
                          [](SyncEvent) {});
        ::testing::internal::GetCapturedStderr();
        EXPECT_THAT(result, testing::Succeeds());
        EXPECT_EQ(testing::read_text(data / "p.pak"), kBody);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].range, "bytes=70000-");
        EXPECT_EQ(requests[1].if_range, "");
    }
}

// A continuation that comes out wrong, also one within the same run, is
// fetched once more whole: here the server changed the file under the same
// ETag while the first answer was cut off.
TEST(FaultyNetwork, AContinuationWithinTheRunThatComesOutWrongIsFetchedAgainWhole) {
    testing::FaultyServer server("/data/p.pak", pattern(200000, 3), "\"v1\"");
    server.set_next_version(kBody, "\"v1\"");
    server.script({{Kind::ResetAt, 70000}, {Kind::NewVersion}});
    testing::TempDir data;
    net::HttpClient http(testing::quick_retries());
    ::testing::internal::CaptureStderr();
    const Status result = download_pack(http, server.url(), data.path(),
                                        testing::pack_of("p.pak", "1", kBody), [](SyncEvent) {});
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(result, testing::Succeeds());
    EXPECT_EQ(testing::read_text(data / "p.pak"), kBody);
    std::vector<std::string> ranges;
    for (const auto& request : server.requests()) ranges.push_back(request.range);
    EXPECT_THAT(ranges, ElementsAre("", "bytes=70000-", ""));
    EXPECT_THAT(diagnostics, HasSubstr("fetching it again whole"));
}

// Whatever stands at the partial's name that is not a file of our own (a
// FIFO, a link to a device or to a file elsewhere, a hard link to a file
// elsewhere), with or without a record vouching for it, is neither waited
// on, read nor written through: it goes, and the pack comes whole.
TEST(FaultyNetwork, APlantedEntryAtThePartialsNameIsNeverReadOrWrittenThrough) {
    auto pack = testing::pack_of("p.pak", "1", kBody);
    pack.compressed_size = kBody.size();
    pack.download_size = kBody.size();
    const std::string ours = "blake3 " + pack.checksum_blake3 + "\nvalidator \"v1\"\n";
    using Plant = std::function<void(const fs::path& partial, const fs::path& outside)>;
    const Plant fifo = [](const fs::path& partial, const fs::path&) {
        ASSERT_EQ(::mkfifo(partial.c_str(), 0600), 0);
    };
    const Plant device = [](const fs::path& partial, const fs::path&) {
        fs::create_symlink("/dev/zero", partial);
    };
    const Plant link = [](const fs::path& partial, const fs::path& outside) {
        fs::create_symlink(outside, partial);
    };
    const Plant hard_link = [](const fs::path& partial, const fs::path& outside) {
        fs::create_hard_link(outside, partial);
    };
    struct Case {
        std::string label;
        Plant plant;
        bool record;
    };
    const Case cases[] = {
        {"FIFO", fifo, false},
        {"FIFO with a record", fifo, true},
        {"link to a device with a record", device, true},
        {"link to a file elsewhere", link, false},
        {"link to a file elsewhere with a record", link, true},
        {"hard link to a file elsewhere", hard_link, false},
        {"hard link to a file elsewhere with a record", hard_link, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        testing::FaultyServer server("/data/p.pak", kBody, "\"v1\"");
        testing::TempDir data;
        testing::TempDir elsewhere;
        const std::string precious = kBody.substr(0, 70000);
        testing::write_text(elsewhere / "precious", precious);
        c.plant(data / "p.pak.download", elsewhere / "precious");
        if (c.record) testing::write_text(data / "p.pak.download.resume", ours);
        net::HttpClient http(testing::quick_retries());

        ::testing::internal::CaptureStderr();
        const Status result =
            download_pack(http, server.url(), data.path(), pack, [](SyncEvent) {});
        ::testing::internal::GetCapturedStderr();
        EXPECT_THAT(result, testing::Succeeds());
        EXPECT_EQ(testing::read_text(data / "p.pak"), kBody);
        EXPECT_EQ(testing::read_text(elsewhere / "precious"), precious);
        EXPECT_EQ(testing::files_under(data.path()).size(), 1u);
        std::vector<std::string> ranges;
        for (const auto& request : server.requests()) ranges.push_back(request.range);
        EXPECT_THAT(ranges, ElementsAre(""));
    }
}

// A partial file the record does not vouch for (another digest, no record, a
// record that is not ours) is never continued; a continued file that comes out
// wrong is fetched once more whole; a complete one is not asked for again.
TEST(FaultyNetwork, OnlyAPartialFileItsRecordVouchesForIsContinued) {
    const auto pack = testing::pack_of("p.pak", "1", kBody);
    struct Case {
        std::string label;
        std::string partial;
        std::optional<std::string> record;
        std::vector<std::string> ranges;
        std::uint64_t download_size = 0;
    };
    const std::string ours = "blake3 " + pack.checksum_blake3 + "\nvalidator \"v1\"\n";
    const Case cases[] = {
        {"record for another digest",
         kBody.substr(0, 500),
         "blake3 " + storage::blake3_hex("x") + "\nvalidator \"v1\"\n",
         {""}},
        {"no record", kBody.substr(0, 500), std::nullopt, {""}},
        {"garbled record", kBody.substr(0, 500), "validator", {""}},
        {"record with a control character in its validator",
         kBody.substr(0, 500),
         "blake3 " + pack.checksum_blake3 + "\nvalidator \"v1\rx\"\n",
         {""}},
        {"damaged bytes on disk", "not the start of the body", ours, {"bytes=25-", ""}},
        {"already whole, size unknown", kBody, ours, {"bytes=200000-"}},
        {"already whole, size known", kBody, ours, {}, kBody.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        testing::FaultyServer server("/data/p.pak", kBody, "\"v1\"");
        testing::TempDir data;
        testing::write_text(data / "p.pak.download", c.partial);
        if (c.record) testing::write_text(data / "p.pak.download.resume", *c.record);
        net::HttpClient http(testing::quick_retries());
        auto sized = pack;
        sized.download_size = c.download_size;
        ::testing::internal::CaptureStderr();
        EXPECT_THAT(download_pack(http, server.url(), data.path(), sized, [](SyncEvent) {}),
                    testing::Succeeds());
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::read_text(data / "p.pak"), kBody);
        EXPECT_EQ(testing::files_under(data.path()).size(), 1u);
        std::vector<std::string> ranges;
        for (const auto& request : server.requests()) ranges.push_back(request.range);
        EXPECT_EQ(ranges, c.ranges);
    }
}

}  // namespace
}  // namespace kestrin::sync
