#pragma once
// When a failed transfer is worth another try, and how long to wait first:
// exponential back-off with jitter, or what the server asked for in
// Retry-After, within a cap. The numbers are data so that tests can make the
// waits short and watch them instead of sleeping.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::net {

struct RetryPolicy {
    // Tries in all, the first included, before a transient failure is final.
    int attempts = 5;
    // The wait before the first retry; each further retry waits twice as
    // long, up to `max_delay`.
    std::chrono::milliseconds first_delay{1000};
    std::chrono::milliseconds max_delay{30'000};
    // Each back-off is drawn at random from [1 - jitter, 1 + jitter] times its
    // value, so launchers cut off together do not come back together.
    double jitter = 0.25;
    // A server's Retry-After is honoured up to this much.
    std::chrono::milliseconds max_retry_after{60'000};
    // Waits; empty: the calling thread sleeps.
    std::function<void(std::chrono::milliseconds)> sleep = {};

    // The wait before retry number `retry` (1 for the first retry), given the
    // delay the server asked for, if any.
    std::chrono::milliseconds delay_before(int retry,
                                           std::optional<std::chrono::milliseconds> asked) const;
    void wait(std::chrono::milliseconds delay) const;
};

// A wait as the retry lines show it: "1.5 s".
std::string delay_text(std::chrono::milliseconds delay);

// Statuses that say "not now" rather than "not ever": 408, 429, 500, 502, 503, 504.
bool is_transient_status(int status);

// The libcurl result codes of a TLS refusal of a certificate or key (the
// server's, or a certificate file of ours): the same on every try, unlike the
// other failures of a transfer.
bool is_certificate_refusal(int curl_code);

// The libcurl result codes of an answer that is not HTTP: a malformed status
// line or header, a body whose encoding cannot be undone; and of a URL whose
// scheme is not HTTP. Another try gets the same answer.
bool is_protocol_violation(int curl_code);

// A Retry-After value, in seconds ("120") or as an HTTP date, as a delay from
// `now`; a date in the past is no delay. Nothing when the value is malformed.
std::optional<std::chrono::milliseconds> parse_retry_after(
    std::string_view value, std::chrono::system_clock::time_point now);

}  // namespace kestrin::net
