/*
 * Supports a retry loop around HTTP transfers. The predicates sort a failure by its HTTP status or
 * libcurl code, parse_retry_after turns a server's header into a delay, and
 * RetryPolicy::delay_before takes such a delay or computes its own back-off. The result goes to
 * RetryPolicy::wait, and delay_text renders it for display. Apart from one random generator per
 * thread, nothing is remembered between calls, so the caller counts the retries.
 */
#include "net/retry_policy.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <random>
#include <thread>

namespace kestrin::net {
namespace {

using std::chrono::milliseconds;

// With no jitter the factor is exactly 1.0, which makes delays predictable; the early return also
// keeps a negative jitter from giving the distribution reversed bounds. The generator is per
// thread, so drawing needs no lock.
double random_factor(double jitter) {
    if (jitter <= 0) return 1.0;
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_real_distribution<double> distribution(1.0 - jitter, 1.0 + jitter);
    return distribution(generator);
}

}  // namespace

milliseconds RetryPolicy::delay_before(int retry, std::optional<milliseconds> asked) const {
    // A server's delay bypasses both back-off and jitter: with the defaults, 90 s becomes 60 s and
    // a negative delay becomes 0.
    if (asked) return std::clamp(*asked, milliseconds{0}, max_retry_after);
    // Doubling stops at the cap, long before the shift could overflow.
    milliseconds delay = first_delay;
    // With the defaults, retry 1 keeps 1000 ms and retry 3 doubles twice to 4000 ms, which jitter
    // then spreads over 3000 to 5000 ms.
    for (int i = 1; i < retry && delay < max_delay; ++i) delay *= 2;
    delay = std::min(delay, max_delay);
    // Jitter applies after the cap, so a wait can exceed max_delay: 30 s may become nearly 37.5 s.
    const double drawn = static_cast<double>(delay.count()) * random_factor(jitter);
    return milliseconds{static_cast<std::int64_t>(drawn)};
}

void RetryPolicy::wait(milliseconds delay) const {
    // An installed sleep function is called for a zero delay too, so it sees every wait.
    if (sleep) {
        sleep(delay);
    } else if (delay.count() > 0) {
        std::this_thread::sleep_for(delay);
    }
}

std::string delay_text(milliseconds delay) {
    // Adding 50 rounds to the nearest tenth: 1450 ms gives 15 tenths, "1.5 s", while 1449 ms gives
    // "1.4 s".
    const auto tenths = (delay.count() + 50) / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

bool is_transient_status(int status) {
    switch (status) {
        case 408:
        case 429:
        case 500:
        case 502:
        case 503:
        case 504:
            return true;
        default:
            return false;
    }
}

bool is_certificate_refusal(int curl_code) {
    switch (curl_code) {
        // A separate label for the alias would be a duplicate case where both names share one
        // value, and would not compile.
        case CURLE_PEER_FAILED_VERIFICATION:  // also CURLE_SSL_CACERT
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CLIENTCERT:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return true;
        default:
            return false;
    }
}

bool is_protocol_violation(int curl_code) {
    switch (curl_code) {
        case CURLE_WEIRD_SERVER_REPLY:
        // Also a status line of no HTTP version libcurl knows, and a URL of
        // another scheme: no try can fetch either.
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_BAD_CONTENT_ENCODING:
            return true;
        default:
            return false;
    }
}

std::optional<milliseconds> parse_retry_after(std::string_view value,
                                              std::chrono::system_clock::time_point now) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (value.empty()) return std::nullopt;

    std::uint64_t seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // The digits must fill the whole value: "120" gives 120000 ms, but "12x" falls through to the
    // date parser.
    if (error == std::errc() && end == value.data() + value.size()) {
        // A day is far past any cap; larger values are clamped before they overflow.
        return milliseconds{std::min<std::uint64_t>(seconds, 86'400) * 1000};
    }
    // Only a number too large for 64 bits is rejected here; text that does not start with a digit
    // may still be a date.
    if (error != std::errc::invalid_argument && error != std::errc()) return std::nullopt;

    // libcurl reads the three date forms HTTP allows.
    const std::string text(value);
    // curl_getdate needs a terminated string, which a string_view does not promise, hence the
    // copy.
    const time_t when = curl_getdate(text.c_str(), nullptr);
    if (when == -1) return std::nullopt;
    const auto at = std::chrono::system_clock::from_time_t(when);
    if (at <= now) return milliseconds{0};
    return std::chrono::duration_cast<milliseconds>(at - now);
}

}  // namespace kestrin::net
