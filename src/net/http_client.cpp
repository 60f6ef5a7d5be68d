/*
 * Runs HTTP transfers over libcurl on the caller's own thread, returning once the headers are in
 * and pulling the body only as it is read. A client and its responses share one Session, which
 * owns a single easy handle and so has one transfer at a time. start() ends the previous transfer,
 * raises the generation and pumps until the headers are complete; read() and read_all() pump the
 * same transfer further. The libcurl callbacks run inside those calls and fill the Session's
 * header and body state, which the pumping code then examines. A response carries its generation,
 * so it cannot touch a later request's transfer. No lock guards the shared state: a client and its
 * responses must not be used from two threads at once.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/certificates.h"

namespace kestrin::net {
namespace {

using Clock = std::chrono::steady_clock;

// libcurl hands the body over in pieces of up to this size, and a read()
// delivers at most this much.
constexpr long kReceiveBufferSize = 64 * 1024;
constexpr std::size_t kMaxReadSize = 64 * 1024;
// Once this much body is waiting to be read, libcurl is paused so memory stays
// bounded however slowly the caller reads.
constexpr std::size_t kPauseThreshold = 64 * 1024;

void ensure_curl_initialised() {
    // curl_global_init is not safe to race; a function-local static runs it once.
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)result;  // a failure surfaces as curl_easy_init returning nothing
}

struct EasyHandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiHandleDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Whole seconds are shown as seconds, all else in milliseconds: 30000 gives "30 s", 1500 gives
// "1500 ms".
std::string describe_duration(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
    return std::to_string(duration.count()) + " ms";
}

// Starts with libcurl's own time-out wording, so waits that run out here read like those libcurl
// ends itself.
std::string timeout_text(const std::string& what) {
    return std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) + ": " + what;
}

// Folds ASCII letters only and ignores the locale, which is what header names need. Texts of
// different length are never equal.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// Strips spaces and tabs only. The result points into the caller's text and must not outlive it.
std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// The libcurl handles and the state of the one transfer in flight. Shared by
// the client and its responses, so a response outliving its client stays safe.
class Session {
  public:
    // Does not report a failure here: the outcome is kept in setup_, and start() returns it for
    // each request.
    explicit Session(HttpClientOptions options) : options_(options) {
        ensure_curl_initialised();
        easy_.reset(curl_easy_init());
        multi_.reset(curl_multi_init());
        if (!easy_ || !multi_) {
            setup_ = fail("could not initialise libcurl");
        } else {
            setup_ = configure_handle();
        }
    }

    // The easy handle has to leave the multi handle before the members clean both up.
    ~Session() { detach(); }

    // libcurl holds this object's address for its callbacks and error buffer, so a Session must
    // stay where it was built.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Starts a request, ending any transfer still in flight, and waits for
    // the response headers. Returns the transfer's generation.
    std::expected<std::uint64_t, RequestError> start(const std::string& url,
                                                     std::optional<std::string> json_body,
                                                     const GetOptions& get_options);

    void set_total_time_limit(std::optional<std::chrono::milliseconds> limit) {
        // The deadline is fixed at this call and not renewed per request: with a limit of 5 s, a
        // request started 4 s later has 1 s left. The limit itself is kept only for the error
        // text.
        total_limit_ = limit;
        total_deadline_ = limit ? std::optional(Clock::now() + *limit) : std::nullopt;
    }

    // Metadata of the current transfer, valid once start() succeeded.
    int status() const { return status_; }
    std::optional<std::uint64_t> content_length() const { return announced_length_; }
    // Empties the stored headers, so only the first caller after a start() gets them.
    Headers take_headers() { return std::move(headers_); }

    // False as soon as another start() has got past its setup check, even if that request then
    // failed.
    bool is_current(std::uint64_t generation) const { return generation == generation_; }
    bool failure_is_final() const { return final_failure_; }

    // Moves up to `limit` bytes of body into `out`; 0 means the body is complete.
    Expected<std::size_t> read(std::uint64_t generation, char* out, std::size_t limit);
    Expected<std::string> read_all(std::uint64_t generation, std::size_t max_bytes);

    // Stops the current transfer; a connection in the middle of a body is closed.
    void abandon(std::uint64_t generation) {
        // A response released late must not stop the transfer of a newer request.
        if (is_current(generation)) detach();
    }

  private:
    static size_t on_header(char* data, size_t size, size_t count, void* self);
    static size_t on_body(char* data, size_t size, size_t count, void* self);

    Status configure_handle();
    Status configure_request(const std::string& url, std::optional<std::string> json_body,
                             const GetOptions& get_options);
    // The earlier of `own` and the total time limit's deadline.
    Clock::time_point limited(Clock::time_point own) const {
        return total_deadline_ ? std::min(own, *total_deadline_) : own;
    }
    // The time-out text for a wait that ran out: the total limit's when that was the one.
    std::string timeout_message(const std::string& own) const {
        // Looks at the clock rather than at which limit was chosen: once the total deadline has
        // passed, it is the one named. Both total fields are set and cleared together, so the
        // limit is present here.
        if (total_deadline_ && Clock::now() >= *total_deadline_) {
            return timeout_text("over the total time limit of " + describe_duration(*total_limit_));
        }
        return timeout_text(own);
    }
    // Runs libcurl until `ready` holds or the transfer ends (true), or the
    // deadline passes (false).
    template <class Ready>
    Expected<bool> pump(Clock::time_point deadline, Ready ready);
    void collect_finished();
    Status resume_if_paused();
    std::string transfer_error() const;
    // The body's failure as libcurl ended the transfer.
    std::unexpected<std::string> transfer_failure() {
        // Must be set before the caller sees the error, since failure_is_final() is asked
        // afterwards.
        final_failure_ = is_protocol_violation(result_);
        return fail(transfer_error());
    }
    // body_read_ never exceeds body_.size(), so this cannot wrap.
    std::size_t unread() const { return body_.size() - body_read_; }
    // A failure of the transfer's own; `final`: another try meets it again.
    std::unexpected<std::string> stop(std::string message, bool final);
    void detach();

    HttpClientOptions options_;
    // Holds the constructor's error, if any; when set, no request is attempted.
    Status setup_;
    // Declared before easy_, so it is destroyed after it.
    std::unique_ptr<CURLM, MultiHandleDeleter> multi_;
    std::unique_ptr<CURL, EasyHandleDeleter> easy_;
    // libcurl keeps a pointer to this list instead of copying it, so it must live until the handle
    // is given another.
    std::unique_ptr<curl_slist, HeaderListDeleter> request_headers_;
    // CURLOPT_POSTFIELDS does not copy either: the bytes must stay put until the transfer is over.
    std::string request_body_;
    std::array<char, CURL_ERROR_SIZE> error_buffer_{};
    std::optional<std::chrono::milliseconds> total_limit_;
    std::optional<Clock::time_point> total_deadline_;

    // Zero belongs to no response, as start() raises it before the first transfer.
    std::uint64_t generation_ = 0;
    bool attached_ = false;  // the easy handle is in the multi handle
    bool headers_done_ = false;
    bool finished_ = false;
    bool paused_ = false;
    // Meaningful only once finished_ is set; until then it stays CURLE_OK.
    CURLcode result_ = CURLE_OK;
    // Once non-empty, each later read of this transfer returns the same text.
    std::string failure_;         // set when we stopped the transfer (time-out, bound)
    bool final_failure_ = false;  // another try of the request would fail alike
    int status_ = 0;
    Headers headers_;
    std::string body_;  // received and not yet read, from body_read_ on
    std::size_t body_read_ = 0;
    // What the response announced: Content-Length, also beside a chunked
    // body, which libcurl reads to its end whatever the header says; the
    // smaller value when there are two.
    std::optional<std::uint64_t> announced_length_;
};

}  // namespace

size_t Session::on_header(char* data, size_t size, size_t count, void* self_pointer) {
    // libcurl calls a plain function, so the object comes back through the pointer given as
    // CURLOPT_HEADERDATA.
    auto& self = *static_cast<Session*>(self_pointer);
    const std::size_t length = size * count;
    // Trailers of a chunked body come through here too; they are not headers.
    if (self.headers_done_) return length;

    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

    if (line.starts_with("HTTP/")) {
        // A new status line: an informational response (100 Continue) came before.
        self.headers_.clear();
    } else if (line.empty()) {
        // A blank line ends a header block, but maybe not the last one. After "100 Continue" the
        // code is below 200, so headers_done_ stays false and the next status line starts afresh;
        // after "200 OK" the headers are final and start() can return.
        long code = 0;
        curl_easy_getinfo(self.easy_.get(), CURLINFO_RESPONSE_CODE, &code);
        if (code >= 200) {
            self.status_ = static_cast<int>(code);
            self.headers_done_ = true;
        }
    } else if ((line.front() == ' ' || line.front() == '\t') && !self.headers_.empty()) {
        // An obsolete folded continuation of the previous header.
        self.headers_.back().second += ' ';
        // The fold becomes a single space: "X: a" followed by a line "  b" gives the value "a b".
        self.headers_.back().second += trim_blanks(line);
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        self.headers_.emplace_back(std::string(trim_blanks(line.substr(0, colon))),
                                   std::string(trim_blanks(line.substr(colon + 1))));
    }
    // Must be the full length, also for lines that were ignored: libcurl takes any other count as
    // an error and aborts.
    return length;
}

size_t Session::on_body(char* data, size_t size, size_t count, void* self_pointer) {
    auto& self = *static_cast<Session*>(self_pointer);
    // The test comes before the piece is added, so the buffer can pass the threshold by one piece:
    // with 65535 bytes waiting, another is still accepted.
    if (self.unread() >= kPauseThreshold) {
        // libcurl keeps this piece and offers it again once resumed.
        self.paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // The part already read is dropped here and not on each read(), so many small reads do not
    // each shift the buffer.
    if (self.body_read_ > 0) {
        self.body_.erase(0, self.body_read_);
        self.body_read_ = 0;
    }
    self.body_.append(data, size * count);
    return size * count;
}

// Sets what holds for every request; the options stay on the easy handle between transfers. The
// helper keeps the first error and skips the calls after it, so a single check at the end is
// enough.
Status Session::configure_handle() {
    CURL* easy = easy_.get();
    CURLcode code = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK) code = curl_easy_setopt(easy, option, value);
    };
    // Set once: libcurl refuses a new buffer size once it has allocated one.
    set(CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, error_buffer_.data());
    set(CURLOPT_HEADERFUNCTION, &Session::on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(this));
    set(CURLOPT_WRITEFUNCTION, &Session::on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    // A proxy tunnel's own response is not the server's.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // A limit of zero leaves both options unset, which means no floor. The limit is capped because
    // long has 32 bits on some platforms: 5000000000 would become 2147483647 there. The window is
    // at least 1 s, since a time of zero would switch the check off.
    if (options_.low_speed_bytes > 0) {
        set(CURLOPT_LOW_SPEED_LIMIT,
            static_cast<long>(std::min<std::uint64_t>(options_.low_speed_bytes, LONG_MAX)));
        set(CURLOPT_LOW_SPEED_TIME,
            static_cast<long>(std::max<std::int64_t>(options_.low_speed_window.count(), 1)));
    }
    if (platform::USE_SYSTEM_CA_STORE) {
        set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    }
    if (!options_.ca_file.empty()) {
        set(CURLOPT_CAINFO, options_.ca_file.c_str());
        set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    if (code != CURLE_OK) {
        return fail(std::string("setting up libcurl: ") + curl_easy_strerror(code));
    }
    return {};
}

// Ranges {0, 99} and {200, no last} give "Range: bytes=0-99,200-". The caller must pass at least
// one range, or the value would be empty.
std::string range_header(const std::vector<ByteRange>& ranges) {
    std::string header = "Range: bytes=";
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (i > 0) header += ',';
        header += std::to_string(ranges[i].first) + '-';
        if (ranges[i].last) header += std::to_string(*ranges[i].last);
    }
    return header;
}

// Sets what differs between requests, on a handle that still carries the options of the previous
// one. So both branches set the method and the header list, even when the list is null. The handle
// must not be in a running transfer: start() detaches it first.
Status Session::configure_request(const std::string& url, std::optional<std::string> json_body,
                                  const GetOptions& get_options) {
    CURL* easy = easy_.get();
    // The handle is reused, so without this an old message could be joined to a new error.
    error_buffer_[0] = '\0';
    CURLcode code = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK) code = curl_easy_setopt(easy, option, value);
    };
    set(CURLOPT_URL, url.c_str());

    std::unique_ptr<curl_slist, HeaderListDeleter> headers;
    if (json_body) {
        // Appending to a non-empty list returns the same head, so `headers` goes on owning both
        // entries and `both` serves only to detect failure.
        headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
        // An empty "Expect:" stops libcurl from asking for 100-continue.
        curl_slist* both = headers ? curl_slist_append(headers.get(), "Expect:") : nullptr;
        if (!both) return fail("preparing the request: out of memory");
        // Moved into the member before its address goes to libcurl. The size is passed explicitly,
        // so a body holding a NUL byte is sent whole.
        request_body_ = std::move(*json_body);
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_body_.size()));
        set(CURLOPT_POSTFIELDS, request_body_.data());
        set(CURLOPT_HTTPHEADER, headers.get());
    } else {
        set(CURLOPT_HTTPGET, 1L);
        // Without ranges the list stays null, and setting it below clears the Content-Type and
        // Expect lines of an earlier POST. An If-Range value alone is not sent.
        if (!get_options.ranges.empty()) {
            const auto append = [&headers](const std::string& line) {
                curl_slist* list = curl_slist_append(headers.get(), line.c_str());
                // A failed append leaves the existing list as it was, and `headers` still frees
                // it.
                if (list == nullptr) return false;
                // Released first because the new head is usually the same pointer: reset() alone
                // would free the list it had just taken over.
                headers.release();
                headers.reset(list);
                return true;
            };
            // A line break would smuggle in a header of its own, and a NUL
            // would cut the value short.
            if (has_control_character(get_options.if_range)) {
                return fail("preparing the request: the If-Range value holds a control character");
            }
            if (!append(range_header(get_options.ranges)) ||
                (!get_options.if_range.empty() && !append("If-Range: " + get_options.if_range))) {
                return fail("preparing the request: out of memory");
            }
        }
        set(CURLOPT_HTTPHEADER, headers.get());
    }
    // Only now that the handle points at the new list may the old one go.
    request_headers_ = std::move(headers);
    if (code != CURLE_OK) {
        return fail(std::string("preparing the request: ") + curl_easy_strerror(code));
    }
    return {};
}

// Returns success as soon as the final headers are in, possibly with part of the body already
// buffered. Errors before the handle joins the multi handle are mostly Preparation, where trying
// again gives the same answer; later ones are sorted by what ended the transfer.
std::expected<std::uint64_t, RequestError> Session::start(const std::string& url,
                                                          std::optional<std::string> json_body,
                                                          const GetOptions& get_options) {
    const auto failed = [](std::string message) {
        return std::unexpected(RequestError{RequestError::Kind::Transport, std::move(message)});
    };
    const auto not_made = [](std::string message) {
        return std::unexpected(RequestError{RequestError::Kind::Preparation, std::move(message)});
    };
    if (!setup_) return not_made(setup_.error());
    // Comes before any state or option changes, because the old transfer would otherwise still be
    // running on this handle.
    detach();
    // From here on older responses are refused by read(), even if this request fails.
    ++generation_;
    headers_done_ = false;
    finished_ = false;
    paused_ = false;
    result_ = CURLE_OK;
    failure_.clear();
    final_failure_ = false;
    status_ = 0;
    headers_.clear();
    body_.clear();
    body_read_ = 0;
    announced_length_.reset();

    if (auto configured = configure_request(url, std::move(json_body), get_options); !configured) {
        return not_made(configured.error());
    }
    if (const CURLMcode code = curl_multi_add_handle(multi_.get(), easy_.get()); code != CURLM_OK) {
        return failed(std::string("starting the request: ") + curl_multi_strerror(code));
    }
    // Set only after the add succeeded, so detach() never removes a handle that was not added.
    attached_ = true;

    const auto timeout = options_.response_timeout;
    auto waited = pump(limited(Clock::now() + timeout), [this] { return headers_done_; });
    // Three outcomes: an error means libcurl itself failed, false means the deadline passed, and
    // true means the headers arrived or the transfer ended. Only the last goes on.
    if (!waited || !*waited) {
        detach();
        if (!waited) return failed(waited.error());
        return std::unexpected(
            RequestError{RequestError::Kind::Timeout,
                         timeout_message("no response within " + describe_duration(timeout))});
    }
    // Reached with headers_done_ unset only when the transfer ended first. If it failed after the
    // headers, start() still succeeds and the error comes out when the body is read.
    if (!headers_done_) {
        if (result_ != CURLE_OK) {
            // Transport is the fallback for results that no test below claims, such as a refused
            // connection. Timeout also covers the low-speed floor, which libcurl reports with the
            // same code.
            auto kind = RequestError::Kind::Transport;
            if (result_ == CURLE_OPERATION_TIMEDOUT) kind = RequestError::Kind::Timeout;
            if (is_certificate_refusal(result_)) kind = RequestError::Kind::Certificate;
            if (is_protocol_violation(result_)) kind = RequestError::Kind::Protocol;
            return std::unexpected(RequestError{kind, transfer_error()});
        }
        // Ended cleanly without a final blank line reaching us; take what libcurl knows.
        long code = 0;
        // The easy handle still answers such queries after it has left the multi handle.
        curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &code);
        status_ = static_cast<int>(code);
        headers_done_ = true;
    }
    // libcurl reports -1 when it knows no length, and announced_length_ then stays empty.
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0) {
        announced_length_ = static_cast<std::uint64_t>(length);
    }
    // Fills in a length libcurl did not report and lowers one that is too high: headers of 500 and
    // 300 give 300. A value that is not digits to its end, such as "12abc", or that overflows 64
    // bits is passed over.
    for (const auto& [name, value] : headers_) {
        std::uint64_t parsed = 0;
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size(), parsed);
        if (equals_ignoring_case(name, "Content-Length") && error == std::errc() &&
            end == value.data() + value.size() &&
            (!announced_length_ || parsed < *announced_length_)) {
            announced_length_ = parsed;
        }
    }
    return generation_;
}

template <class Ready>
Expected<bool> Session::pump(Clock::time_point deadline, Ready ready) {
    // Bounded by the deadline: every pass either ends or checks it.
    for (;;) {
        // Checked before any network work, so a condition that already holds returns at once, even
        // past the deadline.
        if (ready() || finished_) return true;
        if (auto resumed = resume_if_paused(); !resumed) return fail(resumed.error());
        // Resuming can deliver held-back body from inside the call, which may already satisfy
        // `ready`; polling then would wait for nothing.
        if (ready() || finished_) return true;

        int running = 0;
        if (const CURLMcode code = curl_multi_perform(multi_.get(), &running); code != CURLM_OK) {
            return fail(std::string("running the request: ") + curl_multi_strerror(code));
        }
        collect_finished();
        // Looked at before the clock, so data that arrived in the last pass counts even if the
        // deadline has just gone by.
        if (ready() || finished_) return true;

        const auto now = Clock::now();
        if (now >= deadline) return false;
        // Rounded up, because 0.4 ms rounded down would poll with a zero wait and spin until the
        // deadline. The cap keeps a very long wait within int.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        const int wait_ms = static_cast<int>(std::min<long long>(left, INT_MAX));
        // Sleeps until a socket is active, libcurl's own timers need service or the time is up;
        // the next pass finds out which.
        if (const CURLMcode code = curl_multi_poll(multi_.get(), nullptr, 0, wait_ms, nullptr);
            code != CURLM_OK) {
            return fail(std::string("waiting for the server: ") + curl_multi_strerror(code));
        }
    }
}

// Records how the transfer ended. The queue is read to its end, and finished_ is what releases the
// loop in pump().
void Session::collect_finished() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
        if (message->msg != CURLMSG_DONE || message->easy_handle != easy_.get()) continue;
        // Copied before the handle is removed below, because the message does not survive that
        // call.
        result_ = message->data.result;
        finished_ = true;
        // Removing a finished transfer hands its connection back to the pool.
        curl_multi_remove_handle(multi_.get(), easy_.get());
        attached_ = false;
    }
}

Status Session::resume_if_paused() {
    // Resume only once the caller has taken everything: the piece libcurl held
    // back is delivered right here, from inside curl_easy_pause.
    if (!paused_ || unread() > 0) return {};
    // Cleared before the call, not after: on_body may run inside it and pause again, and that new
    // pause must not be lost.
    paused_ = false;
    if (const CURLcode code = curl_easy_pause(easy_.get(), CURLPAUSE_CONT); code != CURLE_OK) {
        return fail(std::string(curl_easy_strerror(code)));
    }
    return {};
}

// Prefers our own reason, then libcurl's summary with its detail. With no detail only the summary
// is given; a detail that contains the summary stands alone; otherwise the form is "summary:
// detail".
std::string Session::transfer_error() const {
    if (!failure_.empty()) return failure_;
    const std::string summary = curl_easy_strerror(result_);
    const std::string detail = error_buffer_.data();
    if (detail.empty() || detail == summary) return summary;
    // The detail usually ends with the summary already; say it once.
    if (detail.find(summary) != std::string::npos) return detail;
    return summary + ": " + detail;
}

// Drops the unread body along with the transfer, and can be called repeatedly. It leaves failure_,
// result_ and the generation alone, so the owning response can still report what happened.
void Session::detach() {
    if (attached_) {
        curl_multi_remove_handle(multi_.get(), easy_.get());
        attached_ = false;
    }
    paused_ = false;
    body_.clear();
    body_read_ = 0;
}

Expected<std::size_t> Session::read(std::uint64_t generation, char* out, std::size_t limit) {
    if (!is_current(generation)) {
        return fail("the response was ended by a newer request on the same client");
    }
    // Returning 0 here would look like the end of the body.
    if (limit == 0) return fail("reading into an empty buffer");
    // A transfer that was stopped has no handle attached, so pumping it again could only run into
    // the time limit.
    if (!failure_.empty()) return fail(failure_);

    // Waits only when nothing is buffered, and the limit starts anew on each such wait: a long
    // body may take far longer than read_timeout as long as data keeps coming.
    if (unread() == 0 && !finished_) {
        const auto timeout = options_.read_timeout;
        auto waited = pump(limited(Clock::now() + timeout), [this] { return unread() > 0; });
        if (!waited || !*waited) {
            return stop(waited
                            ? timeout_message("no data received for " + describe_duration(timeout))
                            : waited.error(),
                        false);
        }
    }
    // Bytes that arrived before a failure are still good; the error follows them.
    if (unread() == 0) {
        if (result_ != CURLE_OK) return transfer_failure();
        return 0;
    }
    // With 100000 bytes waiting and room for 80000, this call delivers 65536 and the next one the
    // remaining 34464. Taking the minimum with unread() means a short buffer is returned at once
    // and not topped up.
    const std::size_t count = std::min({limit, kMaxReadSize, unread()});
    std::memcpy(out, body_.data() + body_read_, count);
    // Only the mark moves; on_body removes the bytes before it appends again.
    body_read_ += count;
    return count;
}

// Ends the transfer for a reason found here and not by libcurl. The message is stored so later
// reads repeat it, and detach() does not clear it.
std::unexpected<std::string> Session::stop(std::string message, bool final) {
    failure_ = std::move(message);
    final_failure_ = final;
    detach();
    return fail(failure_);
}

Expected<std::string> Session::read_all(std::uint64_t generation, std::size_t max_bytes) {
    if (!is_current(generation)) {
        return fail("the response was ended by a newer request on the same client");
    }
    if (!failure_.empty()) return fail(failure_);
    // Final, because the same request would meet the same bound again.
    const auto too_large = [&] {
        return stop("the body is larger than " + std::to_string(max_bytes) + " bytes", true);
    };
    // Refuses by the announced length before waiting for any more of the body. The loop below
    // still counts, since the length may be absent or wrong.
    if (announced_length_ && *announced_length_ > max_bytes) return too_large();

    const auto timeout = options_.body_timeout;
    // One deadline for the whole body, unlike read(): each piece that arrives uses up the same
    // time.
    const auto deadline = limited(Clock::now() + timeout);
    std::string whole;
    for (;;) {
        // whole.size() never exceeds max_bytes, so the subtraction cannot wrap. With a bound of
        // 100 and 90 bytes taken, 10 more pass and 11 are refused. A body of exactly the bound is
        // accepted.
        if (unread() > max_bytes - whole.size()) return too_large();
        // Starts at body_read_, so bytes an earlier read() delivered are not repeated.
        whole.append(body_, body_read_);
        // Emptying the buffer also lets resume_if_paused() restart a paused transfer and makes the
        // next wait look for new data.
        body_.clear();
        body_read_ = 0;
        // Tested after the buffer was taken: the last bytes and the end of the transfer often come
        // in the same pass.
        if (finished_) break;
        auto waited = pump(deadline, [this] { return unread() > 0; });
        if (!waited || !*waited) {
            return stop(
                waited ? timeout_message("body not complete within " + describe_duration(timeout))
                       : waited.error(),
                false);
        }
    }
    // Unlike read(), a broken transfer yields no partial body: what was gathered is discarded.
    if (result_ != CURLE_OK) return transfer_failure();
    return whole;
}

// ---------------------------------------------------------------------------

namespace {

// Takes decimal digits over the whole text and nothing else: an empty text, a sign, a space or a
// value above 64 bits gives nothing.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

bool has_control_character(std::string_view text) {
    return std::ranges::any_of(text, [](char c) {
        // Where char is signed, bytes from 0x80 up are negative and would pass as below 0x20
        // without the cast.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// "bytes 0-99/200" gives first 0, last 99 and length 200. Blanks are allowed around the whole
// value and after the unit, but not beside the dash or the slash, where parse_number refuses them.
std::optional<ContentRange> parse_content_range(std::string_view value) {
    value = trim_blanks(value);
    constexpr std::string_view unit = "bytes ";
    if (value.size() < unit.size() || !equals_ignoring_case(value.substr(0, unit.size()), unit)) {
        return std::nullopt;
    }
    value = trim_blanks(value.substr(unit.size()));
    const auto slash = value.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view span = value.substr(0, slash);
    const std::string_view length_text = value.substr(slash + 1);

    ContentRange range;
    // A "*" means the server does not know the length, and complete_length stays empty; any other
    // text must be a number.
    if (length_text != "*") {
        range.complete_length = parse_number(length_text);
        if (!range.complete_length) return std::nullopt;
    }
    if (span == "*") {
        if (!range.complete_length) return std::nullopt;
        range.satisfied = false;
        return range;
    }
    const auto dash = span.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto first = parse_number(span.substr(0, dash));
    const auto last = parse_number(span.substr(dash + 1));
    if (!first || !last || *last < *first) return std::nullopt;
    // The last position is included, so it must stay below the length: "0-199/200" is valid and
    // "0-200/200" is not.
    if (range.complete_length && *last >= *range.complete_length) return std::nullopt;
    range.first = *first;
    range.last = *last;
    return range;
}

// Takes its own copy of the status, length and headers, so these can still be asked for after a
// newer request has reset the Session. Only the body is fetched through the shared Session, under
// this response's generation.
class HttpResponse::Impl {
  public:
    // The later initialisers read through session_, which works because it is the first member
    // declared; moving it down would use it before it is set.
    Impl(std::shared_ptr<Session> session, std::uint64_t generation)
        : session_(std::move(session)),
          generation_(generation),
          status_(session_->status()),
          content_length_(session_->content_length()),
          headers_(session_->take_headers()) {}

    ~Impl() { session_->abandon(generation_); }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    int status() const { return status_; }
    std::optional<std::uint64_t> content_length() const { return content_length_; }

    // Values are joined in order of arrival: two headers "a" and "b" give "a, b". A header sent
    // with an empty value gives an empty string, which differs from an absent one.
    std::optional<std::string> header(std::string_view name) const {
        std::optional<std::string> value;
        for (const auto& [key, text] : headers_) {
            if (!equals_ignoring_case(key, name)) continue;
            if (value) {
                *value += ", ";
                *value += text;
            } else {
                value = text;
            }
        }
        return value;
    }

    // A weak, empty or unsendable ETag does not end the search: Last-Modified is tried next.
    std::string validator() const {
        if (auto tag = header("ETag");
            tag && !tag->starts_with("W/") && !tag->empty() && !has_control_character(*tag)) {
            return *tag;
        }
        if (auto date = header("Last-Modified"); date && !has_control_character(*date)) {
            return *date;
        }
        return {};
    }

    Expected<std::size_t> read(std::span<char> buffer) {
        return session_->read(generation_, buffer.data(), buffer.size());
    }
    Expected<std::string> read_all(std::size_t max_bytes) {
        return session_->read_all(generation_, max_bytes);
    }
    bool failure_is_final() const {
        // The flag belongs to the Session's current transfer, so after a newer request this
        // answers false instead of reporting that one's failure.
        return session_->is_current(generation_) && session_->failure_is_final();
    }

  private:
    std::shared_ptr<Session> session_;
    std::uint64_t generation_;
    int status_;
    std::optional<std::uint64_t> content_length_;
    Headers headers_;
};

// This and the defaulted members below are defined here, where Impl is complete, as unique_ptr
// needs that to destroy it.
HttpResponse::HttpResponse(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

int HttpResponse::status() const {
    // After a move there is no Impl: the getters then answer with zero or nothing, while the reads
    // return an error.
    return impl_ ? impl_->status() : 0;
}

std::optional<std::uint64_t> HttpResponse::content_length() const {
    return impl_ ? impl_->content_length() : std::nullopt;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    return impl_ ? impl_->header(name) : std::nullopt;
}

std::string HttpResponse::validator() const {
    return impl_ ? impl_->validator() : std::string();
}

std::optional<ContentRange> HttpResponse::content_range() const {
    const auto value = header("Content-Range");
    // Absent and malformed headers both come back as nothing; header() can tell them apart.
    // Repeated headers are joined first, and the joined text does not parse.
    return value ? parse_content_range(*value) : std::nullopt;
}

Expected<std::size_t> HttpResponse::read(std::span<char> buffer) {
    if (!impl_) return fail("reading a response that was moved away");
    return impl_->read(buffer);
}

Expected<std::string> HttpResponse::read_all(std::size_t max_bytes) {
    if (!impl_) return fail("reading a response that was moved away");
    return impl_->read_all(max_bytes);
}

bool HttpResponse::failure_is_final() const {
    return impl_ && impl_->failure_is_final();
}

// ---------------------------------------------------------------------------

class HttpClient::Impl {
  public:
    // The Session is shared because a response may outlive the client; the last owner closes the
    // connection.
    explicit Impl(HttpClientOptions options)
        : options_(options), session_(std::make_shared<Session>(options)) {}

    const HttpClientOptions& options() const { return options_; }

    // Whether json_body holds a value decides the method: with one it is a POST, without one a
    // GET. get_options has no effect on a POST.
    std::expected<HttpResponse, RequestError> request(const std::string& url,
                                                      std::optional<std::string> json_body,
                                                      const GetOptions& get_options = {}) {
        auto generation = session_->start(url, std::move(json_body), get_options);
        if (!generation) return std::unexpected(std::move(generation.error()));
        // Built only after start() succeeded, since the constructor takes the status and headers
        // of that transfer.
        return HttpResponse(std::make_unique<HttpResponse::Impl>(session_, *generation));
    }

    void set_total_time_limit(std::optional<std::chrono::milliseconds> limit) {
        session_->set_total_time_limit(limit);
    }

  private:
    HttpClientOptions options_;
    std::shared_ptr<Session> session_;
};

HttpClient::HttpClient() : HttpClient(HttpClientOptions{}) {}
HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_unique<Impl>(options)) {}
HttpClient::~HttpClient() = default;

std::expected<HttpResponse, RequestError> HttpClient::get(const std::string& url) {
    return impl_->request(url, std::nullopt);
}

std::expected<HttpResponse, RequestError> HttpClient::get(const std::string& url,
                                                          const GetOptions& options) {
    return impl_->request(url, std::nullopt, options);
}

const HttpClientOptions& HttpClient::options() const {
    return impl_->options();
}

void HttpClient::set_total_time_limit(std::optional<std::chrono::milliseconds> limit) {
    // Also affects responses already handed out, as they wait through the same Session; a
    // read_all() under way has its deadline fixed already.
    impl_->set_total_time_limit(limit);
}

std::expected<HttpResponse, RequestError> HttpClient::post_json(const std::string& url,
                                                                std::string body) {
    // An empty body still makes a POST, because the optional then holds an empty string and is not
    // without a value.
    return impl_->request(url, std::move(body));
}

}  // namespace kestrin::net
