/*
 * Checks the rules for retrying a transfer: how long to wait before a retry, how a Retry-After
 * text becomes a duration, and how HTTP statuses and libcurl codes are classed. The delay tests
 * pass std::nullopt when the server named no wait, and a duration when it did.
 */
#include "net/retry_policy.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>

namespace kestrin::net {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

TEST(RetryPolicy, BacksOffExponentiallyWithinTheJitterAndTheCap) {
    const RetryPolicy policy{.first_delay = 1000ms, .max_delay = 5000ms, .jitter = 0.25};
    // The delay doubles from first_delay, so retry 4 would be 8000 ms and is held at 5000. Retry
    // 40 checks that the cap still holds after 39 doublings.
    const std::pair<int, milliseconds> nominal[] = {
        {1, 1000ms}, {2, 2000ms}, {3, 4000ms}, {4, 5000ms}, {40, 5000ms}};
    for (const auto& [retry, delay] : nominal) {
        // Repeated draws give a random jitter several chances to leave the range. The bounds
        // surround the capped delay, so at 5000 ms they are 3750 and 6250, and a result above
        // max_delay can pass.
        for (int draw = 0; draw < 20; ++draw) {
            const milliseconds got = policy.delay_before(retry, std::nullopt);
            EXPECT_GE(got, delay * 3 / 4) << "retry " << retry;
            EXPECT_LE(got, delay * 5 / 4) << "retry " << retry;
        }
    }
    const RetryPolicy exact{.first_delay = 10ms, .jitter = 0};
    EXPECT_EQ(exact.delay_before(3, std::nullopt), 40ms);
}

TEST(RetryPolicy, HonoursWhatTheServerAskedUpToTheCap) {
    const RetryPolicy policy{.jitter = 0.25, .max_retry_after = 60'000ms};
    EXPECT_EQ(policy.delay_before(1, 7000ms), 7000ms);
    // Zero is an answer from the server, unlike std::nullopt, so it must not fall back to the
    // backoff.
    EXPECT_EQ(policy.delay_before(3, 0ms), 0ms);
    EXPECT_EQ(policy.delay_before(1, 3'600'000ms), 60'000ms);
}

TEST(RetryAfter, ReadsSecondsAndHttpDates) {
    // Sun, 06 Nov 1994 08:49:37 GMT
    const auto now = std::chrono::system_clock::from_time_t(784111777);
    // Dates are measured from now, so 08:50:07 gives 30 seconds in all three date forms. A past
    // date gives zero but unreadable text gives std::nullopt, and a huge count is held at
    // 86,400,000 ms, one day.
    const std::pair<const char*, std::optional<milliseconds>> cases[] = {
        {"120", 120'000ms},
        {" 3 ", 3000ms},
        {"0", 0ms},
        {"99999999999", 86'400'000ms},
        {"Sun, 06 Nov 1994 08:50:07 GMT", 30'000ms},
        {"Sunday, 06-Nov-94 08:50:07 GMT", 30'000ms},
        {"Sun Nov  6 08:50:07 1994", 30'000ms},
        {"Sun, 06 Nov 1994 08:00:00 GMT", 0ms},
        {"-5", std::nullopt},
        {"soon", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse_retry_after(text, now), expected) << text;
    }
}

TEST(RetryPolicy, OnlyNotNowStatusesAreTransient) {
    for (int status : {408, 429, 500, 502, 503, 504}) EXPECT_TRUE(is_transient_status(status));
    // 501 and 505 belong here, so a plain range check on 5xx would fail.
    for (int status : {200, 206, 301, 400, 403, 404, 410, 416, 501, 505}) {
        EXPECT_FALSE(is_transient_status(status)) << status;
    }
}

TEST(RetryPolicy, RefusedCertificatesAndAnswersThatAreNotHttpFailForGood) {
    for (const CURLcode code :
         {CURLE_PEER_FAILED_VERIFICATION, CURLE_SSL_CACERT, CURLE_SSL_CACERT_BADFILE,
          CURLE_SSL_CERTPROBLEM, CURLE_SSL_CLIENTCERT, CURLE_SSL_CRL_BADFILE,
          CURLE_SSL_ISSUER_ERROR, CURLE_SSL_PINNEDPUBKEYNOTMATCH, CURLE_SSL_INVALIDCERTSTATUS}) {
        EXPECT_TRUE(is_certificate_refusal(code)) << curl_easy_strerror(code);
        EXPECT_FALSE(is_protocol_violation(code)) << curl_easy_strerror(code);
    }
    for (const CURLcode code :
         {CURLE_WEIRD_SERVER_REPLY, CURLE_UNSUPPORTED_PROTOCOL, CURLE_BAD_CONTENT_ENCODING}) {
        EXPECT_TRUE(is_protocol_violation(code)) << curl_easy_strerror(code);
        EXPECT_FALSE(is_certificate_refusal(code)) << curl_easy_strerror(code);
    }
    // A handshake cut off or a server gone away may go better next time.
    for (const CURLcode code :
         {CURLE_COULDNT_CONNECT, CURLE_COULDNT_RESOLVE_HOST, CURLE_OPERATION_TIMEDOUT,
          CURLE_SSL_CONNECT_ERROR, CURLE_RECV_ERROR, CURLE_SEND_ERROR, CURLE_GOT_NOTHING,
          CURLE_PARTIAL_FILE, CURLE_OK}) {
        EXPECT_FALSE(is_certificate_refusal(code)) << curl_easy_strerror(code);
        EXPECT_FALSE(is_protocol_violation(code)) << curl_easy_strerror(code);
    }
}

}  // namespace
}  // namespace kestrin::net
