#pragma once
// Byte ranges of one URL, fetched in order: several ranges per request while
// the server answers them as one multipart/byteranges body, one range per
// request once it answers a single range or the whole body (200) instead. Each range's bytes must
// be exactly the ones asked for: a server that ignores ranges (200) or answers other bytes is an
// error, so the caller can fall back to the whole body.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "platform/error.h"

namespace kestrin::sync {

// Ranges named in one request at most: a few kilobytes of Range header,
// which every common server accepts.
inline constexpr std::size_t MAX_RANGES_PER_REQUEST = 64;

using BytesConsumer = std::function<Status(std::span<const char>)>;

class RangedFetch {
  public:
    // `ranges` in ascending order, each with its `last`, none touching the next.
    RangedFetch(net::HttpClient& client, std::string url, std::vector<net::ByteRange> ranges);
    RangedFetch(const RangedFetch&) = delete;
    RangedFetch& operator=(const RangedFetch&) = delete;
    ~RangedFetch();

    // Hands the bytes of the next range to `consume` in order, in pieces of
    // at most 64 KiB. Errors say what the server did ("GET {url} (ranges)
    // returned 200 OK: the server ignored the ranges", ...) or are the
    // consumer's own.
    Status next(const BytesConsumer& consume);

    // How many requests were sent so far.
    std::size_t requests() const { return requests_; }

  private:
    class Body;
    Status start_request();
    Status next_part_header(const net::ByteRange& expected);

    net::HttpClient& client_;
    std::string url_;
    std::vector<net::ByteRange> ranges_;
    std::size_t next_ = 0;            // the next range to hand out
    std::size_t answered_until_ = 0;  // ranges the current response holds end before this
    std::size_t per_request_ = MAX_RANGES_PER_REQUEST;
    std::size_t requests_ = 0;
    std::optional<net::HttpResponse> response_;
    std::unique_ptr<Body> body_;
    std::string boundary_;  // empty: the response is one range, not multipart
};

}  // namespace kestrin::sync
