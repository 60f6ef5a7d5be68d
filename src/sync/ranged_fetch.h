#pragma once
// Byte ranges of one URL, handed out in order: several ranges per request
// while the server answers them as one multipart/byteranges body, one range
// per request once it answers a single range or the whole body (200) instead.
//
// Each part of an answer is placed by its own Content-Range: a server may send
// the parts in another order than asked, and may join ranges into one part
// with the bytes between them. A part that comes before its turn is kept in
// memory (up to MAX_HELD_BYTES; past that, the ranges still missing are asked
// for one at a time). A part that starts or ends elsewhere than a range asked
// for, or that holds a range already received, is an error, and so is a
// server that ignores ranges (200): the caller can fall back to the whole body.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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

// The most bytes of parts that came before their turn kept in memory at once.
inline constexpr std::uint64_t MAX_HELD_BYTES = std::uint64_t{16} << 20;  // 16 MiB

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
    // The part of the answer being read: the ranges it holds (indices into
    // ranges_, ascending) from `next` on, and the pack offset the body is at.
    struct Part {
        std::vector<std::size_t> ranges;
        std::size_t next = 0;
        std::uint64_t at = 0;
    };

    Status start_request();
    // Reads the next part's header; no part when the multipart body closed.
    Expected<std::optional<net::ContentRange>> next_part_header();
    // The ranges asked for that a part with this Content-Range holds.
    Expected<Part> place(const net::ContentRange& range) const;
    // Opens the next part that holds the range wanted now, keeping in memory
    // the ones before their turn; false when the answer has no more parts
    // for it.
    Expected<bool> open_part();
    // Keeps the part's ranges in memory, or, past MAX_HELD_BYTES, leaves the
    // answer (dropped_) for one range per request.
    Status hold(Part part);
    // Hands the part's next range (the one wanted now) to `consume`.
    Status stream(const BytesConsumer& consume);
    void end_response();

    net::HttpClient& client_;
    std::string url_;
    std::vector<net::ByteRange> ranges_;
    std::size_t next_ = 0;                     // the next range to hand out
    std::vector<bool> received_;               // handed out, or held below
    std::map<std::size_t, std::string> held_;  // ranges that came before their turn
    std::uint64_t held_bytes_ = 0;
    std::vector<std::size_t> asked_;  // the ranges the current request names
    std::size_t per_request_ = MAX_RANGES_PER_REQUEST;
    std::size_t requests_ = 0;
    std::size_t placed_ = 0;  // ranges the current response brought
    std::optional<net::HttpResponse> response_;
    std::unique_ptr<Body> body_;
    std::string boundary_;  // empty: the response is one range, not multipart
    std::optional<Part> part_;
    bool closed_ = false;   // the multipart body's closing delimiter was read
    bool dropped_ = false;  // the answer was left for the memory bound
};

}  // namespace kestrin::sync
