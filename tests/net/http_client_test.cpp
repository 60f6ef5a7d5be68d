/*
 * Runs an HTTP client against servers on the loopback interface and checks its answers, errors,
 * time limits and reuse of connections. A test registers its handlers, starts the server, and gets
 * from the client either a request error or a response whose body is still to be read, piece by
 * piece or whole. A failure can therefore show up in two places: in the request, or later while
 * reading the body. Handlers run on the server's threads, so what they share with a test sits
 * behind a mutex, and a gate holds back answers that must come late.
 */
#include "net/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "loopback_server.h"
#ifndef _WIN32
#include "raw_http_server.h"
#endif
#include "test_support.h"

namespace kestrin::net {
namespace {

// Large enough for every body these tests send.
constexpr std::size_t kAnyBody = std::size_t{1} << 24;

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A deterministic body of the given size that is not one repeated byte.
std::string pattern_body(std::size_t size) {
    // The same size gives the same bytes on every run, so a mismatch can be reproduced. Lost,
    // doubled or swapped pieces show up in a comparison, which a body of one repeated byte would
    // hide.
    std::string body(size, '\0');
    std::uint32_t state = 12345;
    for (auto& c : body) {
        // Unsigned arithmetic wraps modulo 2^32, as this generator needs. The top byte is taken
        // because the low bits of such a sequence repeat after a short cycle.
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return body;
}

// Holds server handlers until the test lets them go; every wait is bounded.
class Gate {
  public:
    // Sets the flag under the lock, so a handler about to wait can't miss the change. The gate
    // never closes again, and opening it twice does no harm.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        // The predicate covers both a spurious wake-up and a gate opened before the wait began.
        // The result is ignored: after 10 s the handler goes on as if the gate were open, so a
        // time limit under test must be well below that.
        changed_.wait_for(lock, 10s, [this] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Each test gets its own server, gate and port list. The server isn't started here, because tests
// register their handlers first.
class HttpClientTest : public ::testing::Test {
  protected:
    HttpClientTest() {
        // Loopback requests must not be sent to a proxy from the developer's environment.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                 "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            env_.unset(name);
        }
    }

    // The gate opens first, because a handler still waiting at it would hold up the server's stop
    // for as much as 10 s. This also runs when an ASSERT has ended the test early.
    void TearDown() override {
        gate_.open();
        server_.stop();
    }

    // The client ports the server saw, one per request in order.
    std::vector<int> client_ports() {
        // The copy is made while the lock is held, since server threads may be adding ports.
        std::lock_guard lock(ports_mutex_);
        return ports_;
    }
    // Called from handlers, on the server's threads. Two requests with the same client port came
    // over the same connection, which is how the reuse test tells connections apart.
    void record_port(const httplib::Request& request) {
        std::lock_guard lock(ports_mutex_);
        ports_.push_back(request.remote_port);
    }

    kestrin::testing::ScopedEnv env_;
    Gate gate_;  // declared before the server: handlers wait on it
    kestrin::testing::LoopbackServer server_;
    std::mutex ports_mutex_;
    std::vector<int> ports_;
};

// Reads until read() reports 0 bytes and returns everything joined. The size of each piece is
// appended to sizes, which keeps its entries when a later read fails, so a caller can still tell
// how much arrived before the error. The buffer must not be empty.
Expected<std::string> read_in_chunks(HttpResponse& response, std::size_t buffer_size,
                                     std::vector<std::size_t>& sizes) {
    std::string body;
    std::vector<char> buffer(buffer_size);
    // Keeps a body that never ends from hanging the test. The longest use, 3,145,851 bytes through
    // a 1000-byte buffer, needs 3146 full reads, so there is ample room for shorter ones.
    for (int guard = 0; guard < 100000; ++guard) {
        auto n = response.read(buffer);
        if (!n) return fail(n.error());
        if (*n == 0) return body;
        sizes.push_back(*n);
        body.append(buffer.data(), *n);
    }
    return fail("body did not end");
}

// A 404 counts as a response, not as a failed request. Header names match in any case, repeated
// headers are joined with a comma, and surrounding blanks are dropped.
TEST_F(HttpClientTest, ReturnsStatusHeadersAndBody) {
    server_.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_header("X-Multi", "one");
        // A second set_header adds another line with the same name instead of replacing the first,
        // which gives the client two values to join.
        res.set_header("X-Multi", "two");
        res.set_header("X-Spaced", "  padded value ");
        res.set_content("no such thing", "text/plain");
    });
    server_.server().Get("/odd",
                         [](const httplib::Request&, httplib::Response& res) { res.status = 599; });
    server_.start();

    HttpClient client;
    auto response = client.get(server_.url() + "/missing");
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status(), 404);
    EXPECT_EQ(response->content_length(), 13u);
    EXPECT_EQ(response->header("content-type"), "text/plain");
    EXPECT_EQ(response->header("X-MULTI"), "one, two");
    EXPECT_EQ(response->header("x-spaced"), "padded value");
    // An absent header is nullopt, which keeps it distinct from one sent with an empty value.
    EXPECT_EQ(response->header("x-absent"), std::nullopt);
    auto body = response->read_all(kAnyBody);
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(*body, "no such thing");

    auto odd = client.get(server_.url() + "/odd");
    ASSERT_TRUE(odd) << odd.error().message;
    EXPECT_EQ(odd->status(), 599);
    // 599 has no standard phrase, so this covers both a status the client must accept as it is and
    // the text shown in its place.
    EXPECT_EQ(status_text(odd->status()), "599 <unknown status code>");
    auto empty = odd->read_all(kAnyBody);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(*empty, "");
}

// A body larger than the 64 KiB buffers, with a length, chunked, and ended by
// closing the connection; read() never hands out more than 65536 bytes.
TEST_F(HttpClientTest, StreamsLargeBodiesInBoundedChunks) {
    // 3,145,851 bytes are 48 full 64 KiB buffers and 123 bytes more, so the last piece is a
    // partial one.
    const std::string big = pattern_body(3 * 1024 * 1024 + 123);
    server_.server().Get("/sized", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(big, "application/octet-stream");
    });
    // Serves both the chunked and the unframed route. The library calls it again with the offset
    // reached so far until done() ends the body: the first piece has 50,000 bytes, the second
    // 50,006, since 50,000 % 7 is 6, and the last is whatever remains.
    const auto piecewise = [&](std::size_t offset, httplib::DataSink& sink) {
        // Uneven pieces so chunk and buffer edges do not line up.
        const std::size_t piece = std::min<std::size_t>(big.size() - offset, 50'000 + offset % 7);
        sink.write(big.data() + offset, piece);
        if (offset + piece == big.size()) sink.done();
        return true;
    };
    server_.server().Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", piecewise);
    });
    server_.server().Get("/until-close", [&](const httplib::Request&, httplib::Response& res) {
        // Given neither a length nor chunks, the client can take only the closing of the
        // connection as the end of the body.
        res.set_content_provider("application/octet-stream", piecewise);
    });
    // One request per connection, so the body without length or chunks ends at
    // once with the connection rather than when the server's keep-alive expires.
    server_.server().set_keep_alive_max_count(1);
    server_.start();

    struct Case {
        const char* path;
        std::optional<std::uint64_t> length;
        std::optional<std::string> transfer_encoding;
    };
    HttpClient client;
    for (const Case& c :
         {Case{"/sized", big.size(), std::nullopt}, Case{"/chunked", std::nullopt, "chunked"},
          Case{"/until-close", std::nullopt, std::nullopt}}) {
        SCOPED_TRACE(c.path);
        auto response = client.get(server_.url() + c.path);
        ASSERT_TRUE(response) << response.error().message;
        EXPECT_EQ(response->status(), 200);
        EXPECT_EQ(response->content_length(), c.length);
        EXPECT_EQ(response->header("Transfer-Encoding"), c.transfer_encoding);
        std::vector<std::size_t> sizes;
        // The buffer is larger than 65536 on purpose, so that the limit checked below is the
        // client's own and not the buffer's.
        auto body = read_in_chunks(*response, 200'000, sizes);
        ASSERT_TRUE(body) << body.error();
        // Compared as a bool, so a mismatch prints the size and not megabytes of binary data.
        EXPECT_TRUE(*body == big) << "body differs; got " << body->size() << " bytes";
        EXPECT_LE(*std::ranges::max_element(sizes), 65536u);
        // Once the body is complete it stays complete.
        char rest[10];
        auto again = response->read(rest);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(*again, 0u);
    }

    // A small caller buffer gets no more than it asked for.
    auto response = client.get(server_.url() + "/sized");
    ASSERT_TRUE(response) << response.error().message;
    std::vector<std::size_t> sizes;
    auto body = read_in_chunks(*response, 1000, sizes);
    ASSERT_TRUE(body) << body.error();
    EXPECT_TRUE(*body == big);
    // Equality, not just an upper bound: at least one read has to fill the small buffer
    // completely.
    EXPECT_EQ(*std::ranges::max_element(sizes), 1000u);

    auto whole = client.get(server_.url() + "/chunked");
    ASSERT_TRUE(whole) << whole.error().message;
    auto all = whole->read_all(kAnyBody);
    ASSERT_TRUE(all) << all.error();
    EXPECT_TRUE(*all == big);
}

// A connection lost in mid-body is an error, not an early end. read() first hands out what arrived
// and then fails, while read_all() gives only the error.
TEST_F(HttpClientTest, ReportsABodyCutShortAfterTheBytesThatArrived) {
    server_.server().Get("/short", [](const httplib::Request&, httplib::Response& res) {
        // Announces 1000 bytes, sends 400 on the first call and returns false on the next, which
        // drops the connection 600 bytes short.
        res.set_content_provider(1000, "application/octet-stream",
                                 [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset > 0) return false;  // drop the connection
                                     sink.write(std::string(400, 'x').data(), 400);
                                     return true;
                                 });
    });
    server_.start();

    HttpClient client;
    auto streamed = client.get(server_.url() + "/short");
    ASSERT_TRUE(streamed) << streamed.error().message;
    EXPECT_EQ(streamed->content_length(), 1000u);
    std::vector<std::size_t> sizes;
    auto partial = read_in_chunks(*streamed, 65536, sizes);
    ASSERT_FALSE(partial);
    EXPECT_THAT(partial.error(), HasSubstr("partial file"));
    std::size_t received = 0;
    for (auto n : sizes) received += n;
    // The sizes outlive the failed call, which proves that the 400 bytes were delivered before the
    // error.
    EXPECT_EQ(received, 400u);

    auto whole = client.get(server_.url() + "/short");
    ASSERT_TRUE(whole) << whole.error().message;
    auto all = whole->read_all(kAnyBody);
    ASSERT_FALSE(all);
    EXPECT_THAT(all.error(), HasSubstr("partial file"));
}

// No server is started: these requests end without any response, and the message has to name the
// cause.
TEST_F(HttpClientTest, FailsClearlyWithoutAResponse) {
    struct Case {
        std::string url;
        const char* error;
    };
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(kestrin::testing::unused_loopback_port()) +
             "/manifest",
         "Couldn't connect to server"},
        {"http://[::1/manifest", "URL"},
        {"", "URL"},
        {"ftp://127.0.0.1/manifest", "Unsupported protocol"},
        {"file:///etc/hostname", "Unsupported protocol"},
    };
    HttpClient client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto response = client.get(c.url);
        ASSERT_FALSE(response) << "status " << response->status();
        EXPECT_THAT(response.error().message, HasSubstr(c.error));
    }
}

TEST_F(HttpClientTest, TimesOutWaitingForTheResponseAndRecovers) {
    server_.server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
        // Holds the answer far beyond the client's 1 s limit. The handler usually stays here until
        // TearDown opens the gate.
        gate_.wait();
        res.set_content("late", "text/plain");
    });
    server_.server().Get("/ok", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("fine", "text/plain");
    });
    server_.start();

    // Long enough for the second request's answer on a loaded machine under Wine.
    HttpClient client(HttpClientOptions{.response_timeout = 1s});
    auto stalled = client.get(server_.url() + "/stall");
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().message, "Timeout was reached: no response within 1 s");
    EXPECT_EQ(stalled.error().kind, RequestError::Kind::Timeout);
    // A timeout counts as transient, so a caller may try the same request again.
    EXPECT_TRUE(stalled.error().transient());

    // The first handler still occupies its server thread, so this answer comes from another one,
    // and over a new connection, since the one that timed out is given up.
    auto next = client.get(server_.url() + "/ok");
    ASSERT_TRUE(next) << next.error().message;
    auto body = next->read_all(kAnyBody);
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(*body, "fine");
}

TEST_F(HttpClientTest, TimesOutWhenTheBodyStalls) {
    server_.server().Get("/stall-body", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain",
                                         [&](std::size_t offset, httplib::DataSink& sink) {
                                             // The first call sends five bytes, so headers and
                                             // some body arrive at once. The second call stalls at
                                             // the gate, which moves the timeout from the request
                                             // to the reading of the body.
                                             if (offset == 0) {
                                                 sink.write("first", 5);
                                                 return true;
                                             }
                                             gate_.wait();
                                             sink.done();
                                             return true;
                                         });
    });
    server_.start();

    // Two separate limits: read_timeout bounds the silence within one read(), body_timeout the
    // whole of read_all(). Their different values let the messages below show which one applied.
    HttpClient client(HttpClientOptions{.body_timeout = 300ms, .read_timeout = 200ms});

    auto streamed = client.get(server_.url() + "/stall-body");
    ASSERT_TRUE(streamed) << streamed.error().message;
    std::string received;
    std::vector<char> buffer(100);
    Expected<std::size_t> n = 0;
    for (int guard = 0; guard < 10; ++guard) {
        n = streamed->read(buffer);
        if (!n || *n == 0) break;
        received.append(buffer.data(), *n);
    }
    // Also fails if the loop left through a clean end of body or ran out of turns, since n would
    // then hold a value.
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), "Timeout was reached: no data received for 200 ms");
    EXPECT_EQ(received, "first");
    auto after = streamed->read(buffer);
    ASSERT_FALSE(after);
    // The failure sticks: another read repeats the same error rather than waiting again or
    // reporting the end of the body.
    EXPECT_EQ(after.error(), n.error());

    auto whole = client.get(server_.url() + "/stall-body");
    ASSERT_TRUE(whole) << whole.error().message;
    auto all = whole->read_all(kAnyBody);
    ASSERT_FALSE(all);
    // The silence here also passes 200 ms, yet read_all() reports the 300 ms limit, so the limit
    // of a single read() doesn't cut it short.
    EXPECT_EQ(all.error(), "Timeout was reached: body not complete within 300 ms");
}

TEST_F(HttpClientTest, ReusesOneConnectionForConsecutiveRequests) {
    const std::string big = pattern_body(300'000);
    server_.server().Get("/small", [&](const httplib::Request& req, httplib::Response& res) {
        record_port(req);
        res.set_content("small", "text/plain");
    });
    server_.server().Get("/big", [&](const httplib::Request& req, httplib::Response& res) {
        record_port(req);
        res.set_content(big, "application/octet-stream");
    });
    server_.server().Post("/login", [&](const httplib::Request& req, httplib::Response& res) {
        record_port(req);
        res.set_content(R"({"token":"t"})", "application/json");
    });
    server_.start();

    HttpClient client;
    {
        auto first = client.get(server_.url() + "/small");
        ASSERT_TRUE(first) << first.error().message;
        // The body has to be read to its end before its connection can serve the next request. The
        // test does this once with read_all(), once piece by piece and once after a POST.
        ASSERT_TRUE(first->read_all(kAnyBody));
        auto second = client.get(server_.url() + "/big");
        ASSERT_TRUE(second) << second.error().message;
        std::vector<std::size_t> sizes;
        ASSERT_TRUE(read_in_chunks(*second, 65536, sizes));
        auto third = client.post_json(server_.url() + "/login", "{}");
        ASSERT_TRUE(third) << third.error().message;
        ASSERT_TRUE(third->read_all(kAnyBody));
    }
    auto ports = client_ports();
    ASSERT_EQ(ports.size(), 3u);
    // Three requests but only one distinct port means that a single connection served them all.
    EXPECT_EQ(std::set<int>(ports.begin(), ports.end()).size(), 1u)
        << "expected one connection, got ports " << ::testing::PrintToString(ports);

    // A response dropped in the middle of its body takes its connection with
    // it; a later request ends an earlier response. Both leave the client usable.
    {
        auto abandoned = client.get(server_.url() + "/big");
        ASSERT_TRUE(abandoned) << abandoned.error().message;
        std::vector<char> buffer(1000);
        // Takes at most 1000 of the 300,000 bytes, so the response is plainly unfinished when the
        // next request starts.
        ASSERT_TRUE(abandoned->read(buffer));

        auto next = client.get(server_.url() + "/small");
        ASSERT_TRUE(next) << next.error().message;
        // The earlier object may still be read, but it reports that a newer request has replaced
        // it and must not hand out bytes of the new answer.
        auto stale = abandoned->read(buffer);
        ASSERT_FALSE(stale);
        EXPECT_THAT(stale.error(), HasSubstr("newer request"));
        auto body = next->read_all(kAnyBody);
        ASSERT_TRUE(body) << body.error();
        EXPECT_EQ(*body, "small");
    }
    ports = client_ports();
    ASSERT_EQ(ports.size(), 5u);
    // The abandoned request itself still went out on the old connection, because the bodies before
    // it had been read in full. Only the request after it needed a new one, as the unread rest of
    // the big body was still due on the old.
    EXPECT_EQ(ports[3], ports[0]);
    EXPECT_NE(ports[4], ports[3]);
}

TEST_F(HttpClientTest, PostsJsonWithOnlyTheContentTypeHeaderOfOurs) {
    // Over 1 KiB, where libcurl would otherwise ask for 100-continue.
    const std::string body = R"({"username":"ana","password":")" + std::string(3000, 'p') + R"("})";
    // Kept by the handler itself: the server's own log is written only after
    // the response has gone out, possibly after the client has read it.
    std::mutex received_mutex;
    std::vector<kestrin::testing::RecordedRequest> received;
    server_.server().Post("/login", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(received_mutex);
            // Copies the parts it needs, because the request belongs to the server and is gone
            // once the handler has returned.
            received.push_back({req.method, req.path, req.target, req.body, req.headers});
        }
        res.status = 401;
        res.set_content("denied", "text/plain");
    });
    server_.start();

    HttpClient client;
    auto response = client.post_json(server_.url() + "/login", body);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status(), 401);
    auto reply = response->read_all(kAnyBody);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, "denied");

    std::lock_guard lock(received_mutex);
    ASSERT_EQ(received.size(), 1u);
    const auto& request = received[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/login");
    // Compared as a bool, so a failure doesn't print the body of over 3000 characters.
    EXPECT_TRUE(request.body == body);
    // Counted here because the set of names built below would hide a header sent twice.
    EXPECT_EQ(request.headers.count("Content-Type"), 1u);
    EXPECT_EQ(request.headers.find("Content-Type")->second, "application/json");
    std::set<std::string> names;
    for (const auto& [name, value] : request.headers) {
        std::string lower = name;
        // Header names compare without regard to case, so they are lowered first. The parameter is
        // an unsigned char because std::tolower is undefined for negative values.
        std::ranges::transform(lower, lower.begin(),
                               [](unsigned char c) { return std::tolower(c); });
        // The server adds these itself.
        if (lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" ||
            lower == "local_port") {
            continue;
        }
        names.insert(lower);
    }
    // The whole set is compared, so one header more, such as User-Agent or Expect, fails the test
    // just as a missing one does.
    EXPECT_EQ(names, (std::set<std::string>{"accept", "content-length", "content-type", "host"}));
}

// read_all() stops at its bound, whether the length is announced or the body
// just keeps coming; a body exactly at the bound is whole.
TEST_F(HttpClientTest, ReadAllStopsAtItsBound) {
    const std::string body = pattern_body(300000);
    server_.server().Get("/announced", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/octet-stream");
    });
    server_.server().Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream",
                                         [&](std::size_t, httplib::DataSink& sink) {
                                             // Sends the whole body as one chunk with no length
                                             // announced, so the client can notice the excess only
                                             // while the bytes come in.
                                             sink.write(body.data(), body.size());
                                             sink.done();
                                             return true;
                                         });
    });
    server_.start();

    HttpClient client;
    for (const char* path : {"/announced", "/chunked"}) {
        SCOPED_TRACE(path);
        auto over = client.get(server_.url() + path);
        ASSERT_TRUE(over) << over.error().message;
        // One byte below the size, 299,999, is the tightest bound that must fail. The result is an
        // error and not a body cut to fit.
        EXPECT_EQ(over->read_all(body.size() - 1),
                  fail("the body is larger than " + std::to_string(body.size() - 1) + " bytes"));
        auto exact = client.get(server_.url() + path);
        ASSERT_TRUE(exact) << exact.error().message;
        // Exactly 300,000 is allowed, so the bound is inclusive. The request also shows that the
        // client still works after the refused body.
        auto whole = exact->read_all(body.size());
        ASSERT_TRUE(whole) << whole.error();
        EXPECT_TRUE(*whole == body);
    }
}

#ifndef _WIN32
// A chunked body that runs past the Content-Length sent beside it is read to
// its end, by read or whole; the length stays what was announced. (A plain
// body libcurl itself cuts at the announced length.)
TEST_F(HttpClientTest, ABodyLongerThanItsAnnouncedLengthIsReadToItsEnd) {
    // The answer is written out by hand because its two framings contradict each other. The chunk
    // size "a" is hexadecimal for the ten digits that follow, against an announced length of 4,
    // and the chunk of size 0 ends the body.
    testing::RawHttpServer server(
        "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n"
        "Connection: close\r\n\r\na\r\n0123456789\r\n0\r\n\r\n");
    HttpClient client;

    auto whole = client.get(server.url() + "/x");
    ASSERT_TRUE(whole) << whole.error().message;
    // The length is only what the header said, so code that sizes a buffer or shows progress by it
    // must allow for more bytes.
    EXPECT_EQ(whole->content_length(), 4u);
    EXPECT_EQ(whole->read_all(kAnyBody), "0123456789");

    auto pieces = client.get(server.url() + "/x");
    ASSERT_TRUE(pieces) << pieces.error().message;
    // Three bytes a time makes the second read cross the announced length of 4, where a client
    // that trusted the header would stop. Full reads give 3, 3, 3 and 1 bytes, then 0, well within
    // the ten turns.
    std::array<char, 3> buffer;
    std::string read;
    for (int i = 0; i < 10; ++i) {
        auto got = pieces->read(buffer);
        ASSERT_TRUE(got) << got.error();
        if (*got == 0) break;
        read.append(buffer.data(), *got);
    }
    EXPECT_EQ(read, "0123456789");
}

// Why a request failed says whether another try may go better.
TEST_F(HttpClientTest, ARequestFailureSaysWhetherItMayPassOnAnotherTry) {
    // A status line without a valid version or code can't be parsed as HTTP.
    testing::RawHttpServer weird("HTTP/1.1 abc\r\n\r\n");
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(kestrin::testing::unused_loopback_port());
    HttpClient client;

    auto broken = client.get(weird.url() + "/x");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, RequestError::Kind::Protocol) << broken.error().message;
    // The server was reached and answered wrongly, so trying again isn't expected to help. A
    // refused connection, below, may pass once the server is up.
    EXPECT_FALSE(broken.error().transient());

    auto down = client.get(refused + "/x");
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error().kind, RequestError::Kind::Transport) << down.error().message;
    EXPECT_TRUE(down.error().transient());
}
#endif
// The Range and If-Range headers go out as asked, and the answer tells what it holds.
TEST_F(HttpClientTest, AsksForByteRangesAndReadsThePartialAnswer) {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> seen;  // Range, If-Range
    server_.server().Get("/part", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mutex);
            // An absent header reads as an empty string here, which is what the empty entries in
            // the final comparison mean.
            seen.emplace_back(req.get_header_value("Range"), req.get_header_value("If-Range"));
        }
        // The server library answers the ranges itself.
        res.set_header("ETag", "\"v1\"");
        res.set_content("0123456789", "application/octet-stream");
    });
    server_.start();

    HttpClient client;
    // A range without an end runs to the last byte: {5, {}} goes out as "bytes=5-" and fetches
    // positions 5 to 9 of the ten.
    auto response =
        client.get(server_.url() + "/part", GetOptions{.ranges = {{5, {}}}, .if_range = "\"v1\""});
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status(), 206);
    // Both ends are inclusive, so 5 to 9 are five bytes, and the last field is the size of the
    // whole resource, not of this part.
    EXPECT_EQ(response->content_range(), (ContentRange{true, 5, 9, 10}));
    EXPECT_EQ(response->validator(), "\"v1\"");
    EXPECT_EQ(response->read_all(kAnyBody).value_or("failed"), "56789");

    // Several ranges go into one header, joined by a comma. Only the headers received matter here,
    // so the bodies are left unread.
    ASSERT_TRUE(client.get(server_.url() + "/part", GetOptions{.ranges = {{0, 3}, {8, 9}}}));
    // If-Range has a meaning only beside Range, so without ranges the client leaves it out and the
    // server sees neither header.
    ASSERT_TRUE(client.get(server_.url() + "/part", GetOptions{.if_range = "\"ignored\""}));
    // A validator with a control character never reaches the wire, and no
    // later try could send it either.
    for (const std::string& bad : {std::string("\"a\"\r\nX-Evil: 1"), std::string("\"a\rb\""),
                                   std::string("\"a\x01\""), std::string("\"a\x7f\"")}) {
        auto refused =
            client.get(server_.url() + "/part", GetOptions{.ranges = {{1, {}}}, .if_range = bad});
        ASSERT_FALSE(refused);
        // The request is refused while it is being prepared, before anything is sent, and counts
        // as not transient because the same value would be refused again.
        EXPECT_EQ(refused.error().kind, RequestError::Kind::Preparation) << refused.error().message;
        EXPECT_FALSE(refused.error().transient());
    }

    std::lock_guard lock(mutex);
    using Seen = std::pair<std::string, std::string>;
    // Exactly three entries: the four refused requests never reached the handler.
    EXPECT_THAT(seen, ::testing::ElementsAre(Seen{"bytes=5-", "\"v1\""}, Seen{"bytes=0-3,8-9", ""},
                                             Seen{"", ""}));
}

TEST_F(HttpClientTest, TheValidatorIsAStrongETagElseLastModified) {
    struct Case {
        const char* etag;
        const char* last_modified;
        std::string validator;
    };
    // A weak ETag, marked W/, doesn't promise identical bytes, so it can't vouch for joining a
    // partial download to what is already there. The date takes its place if one was sent, and
    // otherwise the validator is empty. A null pointer means that the header isn't sent.
    const Case cases[] = {
        {"\"strong\"", "Sun, 06 Nov 1994 08:49:37 GMT", "\"strong\""},
        {"W/\"weak\"", "Sun, 06 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT"},
        {"W/\"weak\"", nullptr, ""},
        {nullptr, nullptr, ""},
    };
    std::mutex mutex;
    // Tells the handler which row to answer with. It is null until the loop sets it, so that must
    // happen before the request goes out, and under the mutex, as the handler reads it on another
    // thread.
    const Case* current = nullptr;
    server_.server().Get("/v", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex);
        if (current->etag) res.set_header("ETag", current->etag);
        if (current->last_modified) res.set_header("Last-Modified", current->last_modified);
        res.set_content("x", "text/plain");
    });
    server_.start();
    HttpClient client;
    for (const Case& c : cases) {
        {
            std::lock_guard lock(mutex);
            current = &c;
        }
        auto response = client.get(server_.url() + "/v");
        ASSERT_TRUE(response) << response.error().message;
        EXPECT_EQ(response->validator(), c.validator) << (c.etag ? c.etag : "no ETag");
    }
}

TEST(ContentRangeHeader, ParsesTheFormsServersSend) {
    // The last position is inclusive and must lie below the total, so "0-10/10" is refused where
    // 0-9 would pass. A "*" for the total leaves it unknown. A "*" for the range, as sent when a
    // range can't be satisfied, gives false and zeros with the total, but with both unknown
    // nothing is left to report.
    const std::pair<std::string_view, std::optional<ContentRange>> cases[] = {
        {"bytes 0-499/1234", ContentRange{true, 0, 499, 1234}},
        {"BYTES 500-1233/*", ContentRange{true, 500, 1233, std::nullopt}},
        {"bytes */1234", ContentRange{false, 0, 0, 1234}},
        {"bytes */*", std::nullopt},
        {"bytes 5-4/10", std::nullopt},
        {"bytes 0-10/10", std::nullopt},
        {"items 0-1/2", std::nullopt},
        {"bytes 0-x/2", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse_content_range(text), expected) << text;
    }
}

// A server that drips a few bytes now and then keeps each read alive, yet the
// transfer is stopped once it stays under the floor for the window.
TEST_F(HttpClientTest, ATransferBelowTheSpeedFloorFails) {
    server_.server().Get("/drip", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider(
            "text/plain", [](std::size_t offset, httplib::DataSink& sink) {
                // Ten bytes a call, so 600 bytes are 60 calls of 100 ms each.
                if (offset >= 600) {  // bounded: 6 s of dripping at most
                    sink.done();
                    return true;
                }
                std::this_thread::sleep_for(100ms);
                // About 100 bytes a second, a tenth of the floor set below, while no pause is
                // longer than a moment. Returning the result of write() ends the dripping early
                // once the client has gone.
                return sink.write("0123456789", 10);
            });
    });
    server_.start();

    HttpClient client(HttpClientOptions{.low_speed_bytes = 1000, .low_speed_window = 1s});
    auto response = client.get(server_.url() + "/drip");
    // The floor counts from the request's start, so on a busy machine it may
    // already end the wait for the headers; either way the transfer fails.
    std::string error;
    if (!response) {
        error = response.error().message;
    } else {
        auto body = response->read_all(kAnyBody);
        ASSERT_FALSE(body);
        error = body.error();
    }
    EXPECT_THAT(error, ::testing::StartsWith("Timeout was reached"));
    // Tells this failure from the other timeouts, whose messages begin with the same words.
    EXPECT_THAT(error, HasSubstr("too slow"));
}

// The total limit cuts a wait short whatever its own limit, and lifting it
// lets the next request take its usual time.
TEST_F(HttpClientTest, ATotalTimeLimitEndsEveryWaitByItsDeadline) {
    server_.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        gate_.wait();
        res.set_content("late", "text/plain");
    });
    server_.server().Get("/quick", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("quick", "text/plain");
    });
    server_.start();

    HttpClient client;
    // The limit belongs to the client and not to one request: its 200 ms start here and are shared
    // by the requests that follow.
    client.set_total_time_limit(200ms);
    auto slow = client.get(server_.url() + "/slow");
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().message, "Timeout was reached: over the total time limit of 200 ms");
    // This route answers at once, yet the request fails, because the stalled one before it has
    // used up the time. The deadline doesn't start afresh with each request.
    auto still_limited = client.get(server_.url() + "/quick");
    ASSERT_FALSE(still_limited);

    // Without lifting the limit, every later request of this client would fail as well.
    client.set_total_time_limit(std::nullopt);
    auto quick = client.get(server_.url() + "/quick");
    ASSERT_TRUE(quick) << quick.error().message;
    EXPECT_EQ(quick->read_all(kAnyBody).value_or("failed"), "quick");
}

// The text always begins with the number, so a code without a known phrase, even 0, can still be
// recognised in a message.
TEST(StatusText, RendersCodeAndStandardPhrase) {
    struct Case {
        int code;
        const char* text;
    };
    for (const auto& c :
         {Case{200, "200 OK"}, Case{404, "404 Not Found"}, Case{403, "403 Forbidden"},
          Case{500, "500 Internal Server Error"}, Case{503, "503 Service Unavailable"},
          Case{599, "599 <unknown status code>"}, Case{0, "0 <unknown status code>"}}) {
        EXPECT_EQ(status_text(c.code), c.text);
    }
    EXPECT_EQ(reason_phrase(301), "Moved Permanently");
    // The bare phrase has no placeholder: an unlisted code gives nullopt, and the caller decides
    // what to show.
    EXPECT_EQ(reason_phrase(299), std::nullopt);
}

}  // namespace
}  // namespace kestrin::net
