#pragma once
// Which signatures a launcher accepts: its trusted public keys, the clock it
// judges expiry by and the skew it forgives.

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "signing/ed25519.h"

namespace kestrin::signing {

struct Trust {
    // Empty: nothing is signature-checked, files are taken as they arrive.
    std::vector<PublicKey> keys;
    // A player's clock that runs a little fast must not refuse fresh content.
    std::chrono::seconds clock_skew{std::chrono::hours(1)};
    // Seconds since the Unix epoch; unset means the system clock.
    std::function<std::int64_t()> clock;

    bool checks_signatures() const { return !keys.empty(); }
    std::int64_t now() const;
};

// The keys this launcher was built with (KESTRIN_TRUSTED_KEYS) and the system clock.
Trust built_in_trust();

// The channel of the content manifest; launcher feeds use their release channel.
inline constexpr std::string_view CONTENT_CHANNEL = "live";

}  // namespace kestrin::signing
