#include "sync/ranged_fetch.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/unicode.h"

namespace kestrin::sync {
namespace {

constexpr std::size_t MAX_PART_HEADER_LINE = 1024;
// Lines before a part's delimiter (its leading CRLF, a preamble) and header
// lines in a part: far more than any server sends, and still a bound.
constexpr int MAX_PART_LINES = 16;

std::string range_text(const net::ByteRange& range) {
    return std::to_string(range.first) + "-" + std::to_string(range.last.value_or(0));
}

// The boundary parameter of "multipart/byteranges; boundary=…", or nothing.
std::optional<std::string> byteranges_boundary(const std::string& content_type) {
    const std::string lowered = platform::lower_ascii(content_type);
    if (!lowered.starts_with("multipart/byteranges")) return std::nullopt;
    const std::size_t at = lowered.find("boundary=");
    if (at == std::string::npos) return std::nullopt;
    std::string boundary = content_type.substr(at + 9);
    boundary = boundary.substr(0, boundary.find(';'));
    if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"') {
        boundary = boundary.substr(1, boundary.size() - 2);
    }
    if (boundary.empty() || boundary.size() > 70) return std::nullopt;
    return boundary;
}

bool covers_exactly(const std::optional<net::ContentRange>& got, const net::ByteRange& wanted) {
    return got && got->satisfied && got->first == wanted.first && wanted.last &&
           got->last == *wanted.last;
}

}  // namespace

// The response body through one 64 KiB buffer, read by lines or by counts.
class RangedFetch::Body {
  public:
    explicit Body(net::HttpResponse& response) : response_(response), buffer_(65536) {}

    // One line without its CR LF; a line longer than the bound or a body that
    // ends first is an error.
    Expected<std::string> line() {
        std::string text;
        for (;;) {
            if (begin_ == end_) {
                if (auto filled = fill(); !filled) return std::unexpected(filled.error());
            }
            const char* start = buffer_.data() + begin_;
            const char* stop = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
            const std::size_t taken = stop ? static_cast<std::size_t>(stop - start) : end_ - begin_;
            text.append(start, taken);
            begin_ += taken + (stop ? 1 : 0);
            if (text.size() > MAX_PART_HEADER_LINE) return fail("a part header line is too long");
            if (stop) break;
        }
        if (!text.empty() && text.back() == '\r') text.pop_back();
        return text;
    }

    Status bytes(std::uint64_t count, const BytesConsumer& consume) {
        while (count > 0) {
            if (begin_ == end_) {
                if (auto filled = fill(); !filled) return filled;
            }
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(count, end_ - begin_));
            if (auto used = consume(std::span<const char>(buffer_.data() + begin_, n)); !used) {
                return used;
            }
            begin_ += n;
            count -= n;
        }
        return {};
    }

    // Reads what is left of a short tail (a closing delimiter), so the
    // connection can serve the next request; a long tail is left unread.
    void drain() {
        for (int i = 0; i < 4 && !ended_; ++i) {
            begin_ = end_;
            if (!fill()) return;
        }
    }

  private:
    Status fill() {
        begin_ = 0;
        end_ = 0;
        auto got = response_.read(std::span<char>(buffer_));
        if (!got) return fail(got.error());
        if (*got == 0) {
            ended_ = true;
            return fail("the body ended early");
        }
        end_ = *got;
        return {};
    }

    net::HttpResponse& response_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;
};

RangedFetch::RangedFetch(net::HttpClient& client, std::string url,
                         std::vector<net::ByteRange> ranges)
    : client_(client), url_(std::move(url)), ranges_(std::move(ranges)) {}

RangedFetch::~RangedFetch() = default;

Status RangedFetch::start_request() {
    body_.reset();
    response_.reset();
    const std::size_t count = std::min(per_request_, ranges_.size() - next_);
    net::GetOptions options;
    options.ranges.assign(ranges_.begin() + static_cast<std::ptrdiff_t>(next_),
                          ranges_.begin() + static_cast<std::ptrdiff_t>(next_ + count));
    ++requests_;
    auto response = client_.get(url_, options);
    const std::string what = "GET " + url_ + " (ranges)";
    if (!response) return fail(what + " failed: " + response.error().message);
    const int status = response->status();
    if (status == 200 && count > 1) {
        // Some servers take one range but not several (nginx past its
        // max_ranges): the whole body is left unread and ranges go one by one.
        response = std::unexpected(net::RequestError{});
        per_request_ = 1;
        return start_request();
    }
    if (status == 200) return fail(what + " returned 200 OK: the server ignored the ranges");
    if (status != 206) return fail(what + " returned " + net::status_text(status));
    response_.emplace(std::move(*response));
    body_ = std::make_unique<Body>(*response_);

    const auto boundary = byteranges_boundary(response_->header("Content-Type").value_or(""));
    if (count > 1 && boundary) {
        boundary_ = *boundary;
        answered_until_ = next_ + count;
        return {};
    }
    // One range in the answer: the first one asked for, or the server's way
    // of saying it takes one range at a time.
    boundary_.clear();
    if (!covers_exactly(response_->content_range(), ranges_[next_])) {
        return fail(what + " answered other bytes than bytes " + range_text(ranges_[next_]));
    }
    if (count > 1) per_request_ = 1;
    answered_until_ = next_ + 1;
    return {};
}

Status RangedFetch::next_part_header(const net::ByteRange& expected) {
    const std::string delimiter = "--" + boundary_;
    for (int i = 0;; ++i) {
        if (i == MAX_PART_LINES) return fail("no part delimiter in the multipart body");
        auto line = body_->line();
        if (!line) return fail(line.error());
        if (*line == delimiter) break;
    }
    std::optional<net::ContentRange> range;
    for (int i = 0;; ++i) {
        if (i == MAX_PART_LINES) return fail("a part of the multipart body has too many headers");
        auto line = body_->line();
        if (!line) return fail(line.error());
        if (line->empty()) break;
        const std::size_t colon = line->find(':');
        if (colon != std::string::npos &&
            platform::lower_ascii(line->substr(0, colon)) == "content-range") {
            range = net::parse_content_range(platform::trim_whitespace(line->substr(colon + 1)));
        }
    }
    if (!covers_exactly(range, expected)) {
        return fail("a part of the multipart body holds other bytes than bytes " +
                    range_text(expected));
    }
    return {};
}

Status RangedFetch::next(const BytesConsumer& consume) {
    if (next_ >= ranges_.size()) return fail("no range left to fetch");
    if (!response_ || next_ >= answered_until_) {
        if (auto started = start_request(); !started) return started;
    }
    const net::ByteRange& range = ranges_[next_];
    const std::string where = "reading " + url_ + ": ";
    if (!boundary_.empty()) {
        if (auto header = next_part_header(range); !header) {
            return fail(where + header.error());
        }
    }
    bool consumer_failed = false;
    auto read = body_->bytes(*range.last - range.first + 1, [&](std::span<const char> bytes) {
        auto used = consume(bytes);
        consumer_failed = !used;
        return used;
    });
    if (!read) return consumer_failed ? read : fail(where + read.error());
    ++next_;
    if (next_ == answered_until_) {
        body_->drain();
        body_.reset();
        response_.reset();
    }
    return {};
}

}  // namespace kestrin::sync
