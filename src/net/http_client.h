#pragma once
// A blocking HTTP client over libcurl. One HttpClient serves every request of
// a sync run and keeps its connection alive between them. TLS uses the
// system's certificate store and proxies come from the environment, as libcurl
// does by default; no header of ours is added beyond what a request names.
//
// Time limits: 30 s to send a request and receive the response headers;
// 30 s for a whole-body read (read_all); 30 s without data for each
// incremental read (read); a transfer slower than 1 KiB/s over 60 s is
// stopped (a server that drips a byte now and then never trips the others);
// and, when a caller sets one, a total time limit across requests. Running
// out of time is an error like any other.
//
// Partial requests: a GET may name byte ranges and an If-Range validator; the
// response says what it holds (status 206 with Content-Range, or 200 with the
// whole body when the server ignored the ranges or the validator changed).
//
// Redirects are not followed: a 3xx is a response like any other. Only http
// and https URLs are accepted.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/retry_policy.h"
#include "platform/error.h"

namespace kestrin::net {

class HttpClient;

// The time limits and trust; the defaults are the launcher's, tests change them.
struct HttpClientOptions {
    // From sending the request to the end of the response headers.
    std::chrono::milliseconds response_timeout{30'000};
    // For a whole read_all().
    std::chrono::milliseconds body_timeout{30'000};
    // For each read() to see data arrive.
    std::chrono::milliseconds read_timeout{30'000};
    // A transfer averaging fewer than `low_speed_bytes` per second over
    // `low_speed_window` fails ("Timeout was reached"). Zero bytes: no floor.
    // The window counts in whole seconds.
    std::uint64_t low_speed_bytes = 1024;
    std::chrono::seconds low_speed_window{60};
    // A PEM file of CA certificates to trust instead of the system's store
    // (a private CA in tests); empty: the system's store.
    std::string ca_file = {};
    // How the callers that retry a failed transfer on this client wait between
    // tries; the client itself never retries.
    RetryPolicy retry = {};
};

// Bytes `first` to `last` of a body, both included; no `last`: to its end.
struct ByteRange {
    std::uint64_t first = 0;
    std::optional<std::uint64_t> last;
    bool operator==(const ByteRange&) const = default;
};

// What a GET asks for beyond the plain body.
struct GetOptions {
    // Sent as one "Range: bytes=…" header in this order; empty: the whole body.
    // Several ranges may come back as one multipart/byteranges body (the
    // caller reads it as is) or as the whole body with 200.
    std::vector<ByteRange> ranges = {};
    // Sent as "If-Range" with the ranges (ignored without them): the server
    // answers the ranges only while the body still has this validator, and
    // the whole body otherwise. A value from HttpResponse::validator(); one
    // with a control character fails the request as a Preparation error.
    std::string if_range = {};
};

// A Content-Range header: "bytes first-last/length", "bytes first-last/*", or
// for a 416 answer "bytes */length" (then `satisfied` is false).
struct ContentRange {
    bool satisfied = true;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::optional<std::uint64_t> complete_length;
    bool operator==(const ContentRange&) const = default;
};

// The parsed header, or nothing when it is malformed or not in bytes.
std::optional<ContentRange> parse_content_range(std::string_view value);

// Whether a text holds a control character (below 0x20, or DEL): such a
// header value is no validator, since it cannot be sent back in If-Range.
bool has_control_character(std::string_view text);

// Why a request got no response: the client's own description (an unparsable
// URL, a refused connection, TLS) and whether another try may go better.
struct RequestError {
    enum class Kind {
        // The connection failed or broke: worth another try, soon.
        Transport,
        // No response came within the time limit: worth another try where
        // waiting again is worth it, but no quick failure.
        Timeout,
        // TLS refused a certificate or key (the server's is not trusted, names
        // another host, has expired or is not the pinned one; a certificate
        // file of ours cannot be used): every try gets the same answer.
        Certificate,
        // The server answered with something that is not HTTP (a malformed
        // status line or header): so will it next time.
        Protocol,
        // The request could not be made from what the caller gave (a header
        // value with a control character, an option libcurl refuses), so it
        // never left: every try gets the same answer.
        Preparation,
    };
    Kind kind = Kind::Transport;
    std::string message;

    bool transient() const { return kind == Kind::Transport || kind == Kind::Timeout; }
};

// A response whose headers have arrived; the body is read from it.
// Move-only; releasing it ends the transfer (the connection is reused when the
// body was read to the end). A new request on the same client ends it too:
// reading it afterwards is an error.
class HttpResponse {
  public:
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;
    ~HttpResponse();

    int status() const;
    // The announced body length (Content-Length), if any; beside a chunked
    // body too, though that body may turn out longer or shorter.
    std::optional<std::uint64_t> content_length() const;
    // A response header's value (name compared without regard to case); a
    // header sent several times gives its values joined by ", ".
    std::optional<std::string> header(std::string_view name) const;
    // What identifies this version of the body for a later If-Range: a strong
    // ETag, else Last-Modified; empty when the server gave neither (a weak
    // ETag cannot serve for ranges). A value holding a control character is
    // no validator: it could not be sent back in a header.
    std::string validator() const;
    // The Content-Range header, parsed; nothing when absent or malformed.
    std::optional<ContentRange> content_range() const;

    // Reads up to buffer.size() bytes (at most 65536 at a time are delivered),
    // returning as soon as some have arrived; 0 means the body is complete.
    // Memory stays bounded however large the body is. A plain body ends at
    // its Content-Length; a chunked one at its last chunk, whatever a
    // Content-Length beside it says.
    Expected<std::size_t> read(std::span<char> buffer);
    // Reads the rest of the body; a body of more than `max_bytes` (announced
    // or arriving) is an error, read no further than the bound.
    Expected<std::string> read_all(std::size_t max_bytes);
    // After a failed read: whether another try of the request would fail
    // alike, because the body broke HTTP or ran past the bound read_all was
    // given, rather than a connection that dropped or a wait that ran out.
    bool failure_is_final() const;

    class Impl;
    explicit HttpResponse(std::unique_ptr<Impl> impl);

  private:
    std::unique_ptr<Impl> impl_;
};

class HttpClient {
  public:
    HttpClient();
    explicit HttpClient(HttpClientOptions options);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends the request and waits for the response headers.
    std::expected<HttpResponse, RequestError> get(const std::string& url);
    // The same, asking for byte ranges (see GetOptions).
    std::expected<HttpResponse, RequestError> get(const std::string& url,
                                                  const GetOptions& options);
    // POST with the body as is and "Content-Type: application/json".
    std::expected<HttpResponse, RequestError> post_json(const std::string& url, std::string body);

    const HttpClientOptions& options() const;

    // From now on, every wait of every request ends by `limit` from now at the
    // latest (the other limits still apply); nothing: no such limit. For a
    // phase that must not hold the caller back, like a start-up check.
    void set_total_time_limit(std::optional<std::chrono::milliseconds> limit);

    class Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// "404 Not Found"; "<code> <unknown status code>" for a code without a standard phrase.
std::string status_text(int code);

// The standard reason phrase, or nothing.
std::optional<std::string_view> reason_phrase(int code);

}  // namespace kestrin::net
