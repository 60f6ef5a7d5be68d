// Delta updates of a pack: with an older copy on disk, the launcher fetches
// the new pack's index and only the ranges it lacks, and falls back to the
// whole download, saying so once, whenever anything is off.
#include "sync/pack_rebuild.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <random>

#include "delta/chunker.h"
#include "delta/pack_index.h"
#include "loopback_server.h"
#ifndef _WIN32
#include "raw_http_server.h"
#endif
#include "storage/blake3.h"
#include "sync/pack_download.h"
#include "sync_test_support.h"
#include "test_support.h"

namespace kestrin::sync {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string random_text(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

struct Range {
    std::uint64_t first;
    std::uint64_t last;
    bool operator==(const Range&) const = default;
};

// "bytes=0-9,20-29" as ranges; nothing when the header is not of that form.
std::optional<std::vector<Range>> parse_ranges(const std::string& header) {
    if (!header.starts_with("bytes=")) return std::nullopt;
    std::vector<Range> ranges;
    std::size_t at = 6;
    while (at < header.size()) {
        const std::size_t comma = std::min(header.find(',', at), header.size());
        const std::string item = header.substr(at, comma - at);
        const std::size_t dash = item.find('-');
        if (dash == std::string::npos) return std::nullopt;
        ranges.push_back({std::stoull(item.substr(0, dash)), std::stoull(item.substr(dash + 1))});
        at = comma + 1;
    }
    return ranges;
}

// Serves one pack at /data/p.pak and its index at /data/p.pak.idx, answering
// range requests the way the test asks, and records every Range header.
class PackServer {
  public:
    enum class Ranges { multipart, one_at_a_time, ignored };

    PackServer() {
        server_.server().Get(".*", [this](const httplib::Request& request,
                                          httplib::Response& response) {
            std::lock_guard lock(mutex_);
            if (request.path == "/data/p.pak.idx" && index_) {
                response.set_content(*index_, "application/octet-stream");
                return;
            }
            if (request.path != "/data/p.pak") {
                response.status = 404;
                return;
            }
            const std::string header = request.get_header_value("Range");
            const auto ranges = parse_ranges(header);
            // One range at a time: more than one is ignored, as nginx
            // does past its max_ranges.
            const bool ignored = mode_ == Ranges::ignored ||
                                 (mode_ == Ranges::one_at_a_time && ranges && ranges->size() > 1);
            if (!ranges || ignored) {
                if (!ranges) ++whole_downloads_;
                if (ranges) response.status = 200;  // the answer to ranges, ignored
                response.set_content(pack_, "application/octet-stream");
                return;
            }
            requested_.push_back(*ranges);
            // The ranges themselves are cut by the server library.
            response.set_content(ranged_body_ ? *ranged_body_ : pack_, "application/octet-stream");
        });
        server_.start();
    }

    // The new pack; its index is the real one unless the test sets another.
    void serve(const std::string& pack) {
        std::lock_guard lock(mutex_);
        pack_ = pack;
        testing::TempDir dir;
        testing::write_text(dir / "pack", pack);
        index_ = delta::encode_index(delta::index_file(dir / "pack").value());
    }
    void set_index(std::optional<std::string> index) {
        std::lock_guard lock(mutex_);
        index_ = std::move(index);
    }
    // Range answers come from these bytes instead of the pack.
    void set_ranged_body(std::string body) {
        std::lock_guard lock(mutex_);
        ranged_body_ = std::move(body);
    }
    void set_mode(Ranges mode) {
        std::lock_guard lock(mutex_);
        mode_ = mode;
    }

    std::string url() const { return server_.url(); }
    std::vector<std::vector<Range>> requested() const {
        std::lock_guard lock(mutex_);
        return requested_;
    }
    int whole_downloads() const {
        std::lock_guard lock(mutex_);
        return whole_downloads_;
    }

  private:
    mutable std::mutex mutex_;
    std::string pack_;
    std::optional<std::string> index_;
    std::optional<std::string> ranged_body_;
    Ranges mode_ = Ranges::multipart;
    std::vector<std::vector<Range>> requested_;
    int whole_downloads_ = 0;
    testing::LoopbackServer server_;  // last: stops before what it reads goes away
};

#ifndef _WIN32
// Serves the pack and its index like PackServer, but writes its own
// multipart answers (a server library cuts ranges its own way): the parts
// `parts` makes of the ranges asked for, in its order.
class PartsServer {
  public:
    using Parts = std::function<std::vector<Range>(const std::vector<Range>&)>;

    PartsServer(std::string pack, Parts parts)
        : pack_(std::move(pack)),
          index_(index_of(pack_)),
          parts_(std::move(parts)),
          server_([this](int connection, const std::string& head) { answer(connection, head); },
                  std::chrono::seconds(60)) {}

    std::string url() const { return server_.url(); }
    std::vector<std::vector<Range>> requested() const {
        std::lock_guard lock(mutex_);
        return requested_;
    }
    int whole_downloads() const {
        std::lock_guard lock(mutex_);
        return whole_downloads_;
    }

  private:
    static std::string index_of(const std::string& pack) {
        testing::TempDir dir;
        testing::write_text(dir / "pack", pack);
        return delta::encode_index(delta::index_file(dir / "pack").value());
    }

    void answer(int connection, const std::string& head) {
        const std::string path = head.substr(4, head.find(' ', 4) - 4);
        std::string range_header;
        if (const std::size_t at = head.find("\r\nRange: "); at != std::string::npos) {
            range_header = head.substr(at + 9, head.find("\r\n", at + 9) - (at + 9));
        }
        const auto ranges = parse_ranges(range_header);
        std::string type = "application/octet-stream";
        std::string status = "200 OK";
        std::string body;
        if (path == "/data/p.pak.idx") {
            body = index_;
        } else if (path == "/data/p.pak" && ranges) {
            std::lock_guard lock(mutex_);
            requested_.push_back(*ranges);
            status = "206 Partial Content";
            type = "multipart/byteranges; boundary=PARTS";
            for (const Range& part : parts_(*ranges)) {
                body +=
                    "\r\n--PARTS\r\nContent-Type: application/octet-stream\r\n"
                    "Content-Range: bytes " +
                    std::to_string(part.first) + "-" + std::to_string(part.last) + "/" +
                    std::to_string(pack_.size()) + "\r\n\r\n" +
                    pack_.substr(part.first, part.last - part.first + 1);
            }
            body += "\r\n--PARTS--\r\n";
        } else if (path == "/data/p.pak") {
            std::lock_guard lock(mutex_);
            ++whole_downloads_;
            body = pack_;
        } else {
            status = "404 Not Found";
        }
        testing::send_all(connection, "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                                          "\r\nContent-Length: " + std::to_string(body.size()) +
                                          "\r\nConnection: close\r\n\r\n" + body);
    }

    const std::string pack_;
    const std::string index_;
    const Parts parts_;
    mutable std::mutex mutex_;
    std::vector<std::vector<Range>> requested_;
    int whole_downloads_ = 0;
    testing::SocketServer server_;  // last: its thread uses everything above
};
#endif

struct Outcome {
    Status status;
    std::string stored;
    std::string stderr_text;
    std::vector<SyncEvent> events;
};

// `describe` adds to the manifest entry what the test needs (sizes).
template <class Server>
Outcome update_pack(Server& server, const std::string& old_pack, const std::string& new_pack,
                    const std::function<void(proto::DataPack&)>& describe = {}) {
    testing::TempDir data;
    testing::write_text(data / "p.pak", old_pack);
    net::HttpClient http;
    Outcome outcome;
    proto::DataPack pack = testing::pack_of("p.pak", "2", new_pack);
    if (describe) describe(pack);
    ::testing::internal::CaptureStderr();
    outcome.status = download_pack(http, server.url(), data.path(), pack,
                                   [&](SyncEvent event) { outcome.events.push_back(event); });
    outcome.stderr_text = ::testing::internal::GetCapturedStderr();
    outcome.stored = testing::read_text(data / "p.pak");
    EXPECT_FALSE(fs::exists(data / "p.pak.download"));
    return outcome;
}

std::uint64_t bytes_in(const std::vector<std::vector<Range>>& requests) {
    std::uint64_t total = 0;
    for (const auto& request : requests) {
        for (const Range& r : request) total += r.last - r.first + 1;
    }
    return total;
}

constexpr std::size_t PACK_BYTES = 3 << 20;
constexpr std::uint64_t MAX_CHUNK = delta::MAX_CHUNK_BYTES;

// Edit patterns between the old and the new pack: the pack is right, only
// ranges the old copy lacks are fetched, and they are merged and in order.
TEST(PackRebuild, EachEditFetchesOnlyWhatChanged) {
    const std::string old_pack = random_text(PACK_BYTES, 5);
    const std::string block = random_text(1000, 6);
    struct Case {
        const char* what;
        std::string new_pack;
        std::uint64_t most_fetched;
        std::function<void(const std::vector<Range>&)> check = {};
    };
    const Case cases[] = {
        {"change in the middle",
         old_pack.substr(0, PACK_BYTES / 2) + block + old_pack.substr(PACK_BYTES / 2 + 1000),
         2 * MAX_CHUNK},
        {"insert at the start", block + old_pack, 2 * MAX_CHUNK,
         [](const std::vector<Range>& ranges) { EXPECT_EQ(ranges.front().first, 0u); }},
        {"delete in the middle", old_pack.substr(0, 1'000'000) + old_pack.substr(1'100'000),
         2 * MAX_CHUNK},
        {"truncate", old_pack.substr(0, 2'000'000), MAX_CHUNK},
        {"append", old_pack + block, 2 * MAX_CHUNK,
         [&](const std::vector<Range>& ranges) {
             EXPECT_GE(ranges.front().first, PACK_BYTES - 2 * MAX_CHUNK);
         }},
        {"identical", old_pack, 0},
        {"empty", std::string(), 0},
        {"unrelated", random_text(PACK_BYTES, 7), PACK_BYTES,
         [&](const std::vector<Range>& ranges) {
             EXPECT_EQ(ranges, (std::vector<Range>{{0, PACK_BYTES - 1}}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PackServer server;
        server.serve(c.new_pack);
        const Outcome outcome = update_pack(server, old_pack, c.new_pack);
        ASSERT_THAT(outcome.status, testing::Succeeds());
        EXPECT_TRUE(outcome.stored == c.new_pack);
        EXPECT_EQ(outcome.stderr_text, "");
        EXPECT_EQ(server.whole_downloads(), 0);

        const auto requests = server.requested();
        EXPECT_LE(bytes_in(requests), c.most_fetched);
        std::vector<Range> ranges;
        for (const auto& request : requests)
            ranges.insert(ranges.end(), request.begin(), request.end());
        for (std::size_t i = 1; i < ranges.size(); ++i) {
            EXPECT_LT(ranges[i - 1].last + 1, ranges[i].first) << "ranges touch or overlap";
        }
        if (c.check && !ranges.empty()) c.check(ranges);
        if (c.most_fetched == 0) {
            EXPECT_TRUE(requests.empty());
        }

        // The bar goes from the first bytes written to the pack's size.
        const auto folded = testing::fold_downloads(outcome.events);
        if (c.new_pack.empty()) {
            EXPECT_TRUE(folded.empty());
        } else {
            EXPECT_THAT(folded, ::testing::ElementsAre(SyncEvent(
                                    Downloading{"p.pak", c.new_pack.size(), c.new_pack.size()})));
        }
    }
}

// Changes far apart: one request naming both ranges where the server answers
// multipart bodies, one request per range where it answers one range at a time.
TEST(PackRebuild, SeveralRangesGoInOneRequestWhereTheServerTakesThem) {
    const std::string old_pack = random_text(PACK_BYTES, 8);
    std::string new_pack = old_pack;
    new_pack.replace(300'000, 100, random_text(100, 9));
    new_pack.replace(2'500'000, 100, random_text(100, 10));
    for (const auto mode : {PackServer::Ranges::multipart, PackServer::Ranges::one_at_a_time}) {
        PackServer server;
        server.serve(new_pack);
        server.set_mode(mode);
        const Outcome outcome = update_pack(server, old_pack, new_pack);
        ASSERT_THAT(outcome.status, testing::Succeeds());
        EXPECT_TRUE(outcome.stored == new_pack);
        EXPECT_EQ(server.whole_downloads(), 0);
        const auto requests = server.requested();
        if (mode == PackServer::Ranges::multipart) {
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].size(), 2u);
        } else {
            // Both at once are refused (200, not read); then one per request.
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_EQ(requests[0].size(), 1u);
            EXPECT_EQ(requests[1].size(), 1u);
        }
    }
}

#ifndef _WIN32
// A server may send the parts in another order and join ranges with the
// bytes between them: each part goes where its Content-Range says, in one
// request. A part that repeats bytes or holds bytes not asked for is refused,
// and the pack comes whole.
TEST(PackRebuild, EachPartIsPlacedByItsContentRange) {
    const std::string old_pack = random_text(PACK_BYTES, 13);
    std::string new_pack = old_pack;
    for (std::size_t at : {200'000, 1'100'000, 2'000'000, 2'900'000}) {
        new_pack.replace(at, 100, random_text(100, static_cast<std::uint32_t>(at)));
    }
    using Parts = std::vector<Range>;
    struct Case {
        const char* what;
        PartsServer::Parts parts;
        const char* refused;  // nullptr: the parts are used
    };
    const Case cases[] = {
        {"reversed", [](Parts asked) { return Parts(asked.rbegin(), asked.rend()); }, nullptr},
        {"all joined into one",
         [](const Parts& asked) {
             return Parts{{asked.front().first, asked.back().last}};
         },
         nullptr},
        {"the last two joined and sent first",
         [](const Parts& asked) {
             Parts parts{{asked[2].first, asked[3].last}};
             parts.insert(parts.end(), asked.begin(), asked.begin() + 2);
             return parts;
         },
         nullptr},
        {"one part twice",
         [](Parts asked) {
             asked.insert(asked.begin(), asked[1]);
             return asked;
         },
         "a second time"},
        {"a part shifted by one byte",
         [](Parts asked) {
             asked[1].first += 1;
             return asked;
         },
         "which were not asked for"},
        {"a part cut short",
         [](Parts asked) {
             asked[3].last -= 1;
             return asked;
         },
         "which were not asked for"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PartsServer server(new_pack, c.parts);
        const Outcome outcome = update_pack(server, old_pack, new_pack);
        ASSERT_THAT(outcome.status, testing::Succeeds());
        EXPECT_TRUE(outcome.stored == new_pack);
        ASSERT_EQ(server.requested().size(), 1u);
        EXPECT_EQ(server.requested()[0].size(), 4u);
        if (c.refused == nullptr) {
            EXPECT_EQ(server.whole_downloads(), 0);
            EXPECT_EQ(outcome.stderr_text, "");
        } else {
            EXPECT_EQ(server.whole_downloads(), 1);
            EXPECT_THAT(outcome.stderr_text, HasSubstr(c.refused));
        }
    }
}
#endif

// Whatever is off, the pack ends right after exactly one whole download, and
// standard error says why in one line.
TEST(PackRebuild, EveryFallbackEndsWithOneWholeDownload) {
    const std::string old_pack = random_text(PACK_BYTES, 11);
    std::string new_pack = old_pack;
    new_pack.replace(1'000'000, 5000, random_text(5000, 12));
    std::string tampered = new_pack;
    tampered[1'002'000] ^= 1;
    testing::TempDir dir;
    testing::write_text(dir / "tampered", tampered);
    // An index true to the tampered bytes, claiming to be the new pack's.
    auto lying = delta::index_file(dir / "tampered").value();
    lying.pack_digest = storage::blake3_digest(new_pack.data(), new_pack.size());
    testing::write_text(dir / "old", old_pack);

    struct Case {
        const char* what;
        std::function<void(PackServer&)> set_up;
        const char* said;
    };
    const Case cases[] = {
        {"no index", [](PackServer& s) { s.set_index(std::nullopt); }, "no index"},
        {"index that does not parse", [](PackServer& s) { s.set_index("KESTRIDX garbage"); },
         "is not usable"},
        {"index of another pack",
         [&](PackServer& s) {
             s.set_index(delta::encode_index(delta::index_file(dir / "old").value()));
         },
         "describes another pack"},
        {"server ignores ranges", [](PackServer& s) { s.set_mode(PackServer::Ranges::ignored); },
         "ignored the ranges"},
        {"chunk digest wrong", [&](PackServer& s) { s.set_ranged_body(tampered); },
         "does not match its digest"},
        {"final digest mismatch",
         [&](PackServer& s) {
             s.set_index(delta::encode_index(lying));
             s.set_ranged_body(tampered);
         },
         "the rebuilt pack's digest is"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PackServer server;
        server.serve(new_pack);
        c.set_up(server);
        const Outcome outcome = update_pack(server, old_pack, new_pack);
        ASSERT_THAT(outcome.status, testing::Succeeds());
        EXPECT_TRUE(outcome.stored == new_pack);
        EXPECT_EQ(server.whole_downloads(), 1);
        EXPECT_THAT(outcome.stderr_text,
                    ::testing::StartsWith("[sync] delta update of 'p.pak' not used ("));
        EXPECT_THAT(outcome.stderr_text, HasSubstr(c.said));
        EXPECT_EQ(std::count(outcome.stderr_text.begin(), outcome.stderr_text.end(), '\n'), 1);
    }
}

// The index must be of the pack's size where the manifest gives its
// download size; the compressed size is only carried and never compared.
TEST(PackRebuild, TheIndexIsMeasuredByTheDownloadSizeAlone) {
    const std::string old_pack = random_text(PACK_BYTES, 21);
    std::string new_pack = old_pack;
    new_pack.replace(2'000'000, 3000, random_text(3000, 22));
    struct Case {
        const char* what;
        std::uint64_t compressed_size;
        std::uint64_t download_size;
        bool rebuilt;
    };
    const Case cases[] = {
        {"compressed size off, no download size", 1, 0, true},
        {"compressed size off, download size right", 1, PACK_BYTES, true},
        {"download size off", PACK_BYTES, PACK_BYTES + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PackServer server;
        server.serve(new_pack);
        const Outcome outcome = update_pack(server, old_pack, new_pack, [&](proto::DataPack& pack) {
            pack.compressed_size = c.compressed_size;
            pack.download_size = c.download_size;
        });
        ASSERT_THAT(outcome.status, testing::Succeeds());
        EXPECT_TRUE(outcome.stored == new_pack);
        if (c.rebuilt) {
            EXPECT_EQ(server.whole_downloads(), 0);
            EXPECT_EQ(outcome.stderr_text, "");
        } else {
            EXPECT_THAT(outcome.stderr_text, HasSubstr("describes another pack"));
            EXPECT_EQ(server.whole_downloads(), 1);
        }
    }
}

// Two manifest entries with one name: each is built from what the one
// before it left, and the last one is what stays.
TEST(PackRebuild, TwoEntriesWithOneNameAreBuiltInTurn) {
    const std::string first = random_text(PACK_BYTES, 13);
    std::string second = first;
    second.replace(2'000'000, 100, random_text(100, 14));
    PackServer server;
    testing::TempDir data;
    testing::write_text(data / "p.pak", random_text(PACK_BYTES, 15));
    net::HttpClient http;
    for (const std::string* pack : {&first, static_cast<const std::string*>(&second)}) {
        server.serve(*pack);
        ASSERT_THAT(download_pack(http, server.url(), data.path(),
                                  testing::pack_of("p.pak", "x", *pack), [](SyncEvent) {}),
                    testing::Succeeds());
    }
    EXPECT_TRUE(testing::read_text(data / "p.pak") == second);
    EXPECT_EQ(server.whole_downloads(), 0);
    // The first came in one range; the second only around its change.
    const auto requests = server.requested();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_LE(bytes_in({requests[1]}), 2 * MAX_CHUNK);
}

}  // namespace
}  // namespace kestrin::sync
