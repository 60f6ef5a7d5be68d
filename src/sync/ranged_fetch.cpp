#include "sync/ranged_fetch.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/unicode.h"

namespace kestrin::sync {
namespace {

constexpr std::size_t MAX_PART_HEADER_LINE = 1024;
// Lines before a part's delimiter (its leading CRLF, a preamble) and header
// lines in a part: far more than any server sends, and still a bound.
constexpr int MAX_PART_LINES = 16;

std::string range_text(const net::ContentRange& range) {
    return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last);
}

std::uint64_t length_of(const net::ByteRange& range) {
    return *range.last - range.first + 1;
}

std::string_view trim_trailing_blanks(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    return line;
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
    : client_(client),
      url_(std::move(url)),
      ranges_(std::move(ranges)),
      received_(ranges_.size(), false) {}

RangedFetch::~RangedFetch() = default;

void RangedFetch::end_response() {
    const bool all_taken =
        std::ranges::all_of(asked_, [this](std::size_t index) { return received_[index]; });
    // The closing delimiter is read so the connection can serve the next request.
    if (body_ && all_taken && !closed_) body_->drain();
    part_.reset();
    body_.reset();
    response_.reset();
    boundary_.clear();
}

Status RangedFetch::start_request() {
    end_response();
    asked_.clear();
    for (std::size_t i = next_; i < ranges_.size() && asked_.size() < per_request_; ++i) {
        if (!received_[i]) asked_.push_back(i);
    }
    net::GetOptions options;
    for (std::size_t index : asked_) options.ranges.push_back(ranges_[index]);
    ++requests_;
    auto response = client_.get(url_, options);
    const std::string what = "GET " + url_ + " (ranges)";
    if (!response) return fail(what + " failed: " + response.error().message);
    const int status = response->status();
    if (status == 200 && asked_.size() > 1) {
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
    placed_ = 0;
    dropped_ = false;
    closed_ = false;

    const auto boundary = byteranges_boundary(response_->header("Content-Type").value_or(""));
    if (asked_.size() > 1 && boundary) {
        boundary_ = *boundary;
        return {};
    }
    // One part in the answer: some of the ranges asked for, or the server's
    // way of saying it takes one range at a time.
    const auto range = response_->content_range();
    if (!range || !range->satisfied) {
        return fail(what + " answered without the Content-Range of bytes asked for");
    }
    auto part = place(*range);
    if (!part) return fail(what + " answered " + part.error());
    if (part->ranges.size() < asked_.size()) per_request_ = 1;
    placed_ = part->ranges.size();
    part_ = std::move(*part);
    return {};
}

Expected<std::optional<net::ContentRange>> RangedFetch::next_part_header() {
    const std::string delimiter = "--" + boundary_;
    for (int i = 0;; ++i) {
        if (i == MAX_PART_LINES) return fail("no part delimiter in the multipart body");
        auto line = body_->line();
        if (!line) return fail(line.error());
        const std::string_view text = trim_trailing_blanks(*line);
        if (text == delimiter) break;
        if (text == delimiter + "--") return std::nullopt;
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
    if (!range || !range->satisfied) {
        return fail("a part of the multipart body has no Content-Range of bytes");
    }
    return range;
}

Expected<RangedFetch::Part> RangedFetch::place(const net::ContentRange& range) const {
    // From the start of one range asked for to the end of the same or a
    // later one: a server may join ranges with the bytes between them.
    const auto starts = std::ranges::find_if(
        asked_, [&](std::size_t index) { return ranges_[index].first == range.first; });
    auto ends = starts;
    while (ends != asked_.end() && *ranges_[*ends].last < range.last) ++ends;
    if (starts == asked_.end() || ends == asked_.end() || *ranges_[*ends].last != range.last) {
        return fail(range_text(range) + ", which were not asked for");
    }
    Part part;
    part.ranges.assign(starts, ends + 1);
    part.at = range.first;
    for (std::size_t index : part.ranges) {
        if (received_[index]) return fail(range_text(range) + ", some of them a second time");
    }
    return part;
}

Status RangedFetch::hold(Part part) {
    std::uint64_t bytes = 0;
    for (std::size_t k = part.next; k < part.ranges.size(); ++k) {
        bytes += length_of(ranges_[part.ranges[k]]);
    }
    if (bytes > MAX_HELD_BYTES - held_bytes_) {
        // Too much to keep: what is missing is asked for again, one range at a time.
        dropped_ = true;
        per_request_ = 1;
        return {};
    }
    const BytesConsumer skip = [](std::span<const char>) -> Status { return {}; };
    for (std::size_t k = part.next; k < part.ranges.size(); ++k) {
        const std::size_t index = part.ranges[k];
        const net::ByteRange& range = ranges_[index];
        if (auto skipped = body_->bytes(range.first - part.at, skip); !skipped) return skipped;
        std::string kept;
        kept.reserve(static_cast<std::size_t>(length_of(range)));
        auto read = body_->bytes(length_of(range), [&](std::span<const char> piece) -> Status {
            kept.append(piece.data(), piece.size());
            return {};
        });
        if (!read) return read;
        part.at = *range.last + 1;
        held_.emplace(index, std::move(kept));
        held_bytes_ += length_of(range);
        received_[index] = true;
    }
    return {};
}

Expected<bool> RangedFetch::open_part() {
    for (;;) {
        if (part_) {
            if (part_->ranges[part_->next] == next_) return true;
            // A single-part answer that starts past the range wanted now.
            Part early = std::move(*part_);
            part_.reset();
            if (auto held = hold(std::move(early)); !held) return std::unexpected(held.error());
            return false;
        }
        if (boundary_.empty() || closed_) return false;
        auto header = next_part_header();
        if (!header) return std::unexpected(header.error());
        if (!*header) {
            closed_ = true;
            return false;
        }
        auto part = place(**header);
        if (!part) return fail("a part of the multipart body holds " + part.error());
        placed_ += part->ranges.size();
        if (part->ranges.front() == next_) {
            part_ = std::move(*part);
            return true;
        }
        if (auto held = hold(std::move(*part)); !held) return std::unexpected(held.error());
        if (dropped_) return false;
    }
}

Status RangedFetch::stream(const BytesConsumer& consume) {
    const std::size_t index = part_->ranges[part_->next];
    const net::ByteRange& range = ranges_[index];
    const std::string where = "reading " + url_ + ": ";
    const BytesConsumer skip = [](std::span<const char>) -> Status { return {}; };
    if (auto skipped = body_->bytes(range.first - part_->at, skip); !skipped) {
        return fail(where + skipped.error());
    }
    bool consumer_failed = false;
    auto read = body_->bytes(length_of(range), [&](std::span<const char> bytes) {
        auto used = consume(bytes);
        consumer_failed = !used;
        return used;
    });
    if (!read) return consumer_failed ? read : fail(where + read.error());
    received_[index] = true;
    part_->at = *range.last + 1;
    if (++part_->next == part_->ranges.size()) part_.reset();
    return {};
}

Status RangedFetch::next(const BytesConsumer& consume) {
    if (next_ >= ranges_.size()) return fail("no range left to fetch");
    if (const auto kept = held_.find(next_); kept != held_.end()) {
        const std::string bytes = std::move(kept->second);
        held_.erase(kept);
        held_bytes_ -= bytes.size();
        for (std::size_t at = 0; at < bytes.size(); at += 65536) {
            const std::size_t n = std::min<std::size_t>(65536, bytes.size() - at);
            if (auto used = consume(std::span<const char>(bytes.data() + at, n)); !used) {
                return used;
            }
        }
        ++next_;
        return {};
    }
    // Bounded: each pass sends a request whose answer brings at least one
    // range, is dropped for the memory bound (after which one range goes per
    // request, and such an answer holds its range or fails), or fails.
    for (;;) {
        if (!response_) {
            if (auto started = start_request(); !started) return started;
        }
        auto opened = open_part();
        if (!opened) return fail("reading " + url_ + ": " + opened.error());
        if (*opened) {
            if (auto streamed = stream(consume); !streamed) return streamed;
            ++next_;
            if (std::ranges::all_of(asked_, [this](std::size_t i) { return received_[i]; })) {
                end_response();
            }
            return {};
        }
        if (placed_ == 0 && !dropped_) {
            return fail("reading " + url_ + ": the answer holds none of the ranges asked for");
        }
        end_response();
    }
}

}  // namespace kestrin::sync
