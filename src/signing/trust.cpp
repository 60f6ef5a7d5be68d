#include "signing/trust.h"

#include <cstdlib>
#include <string_view>

#include "signing/built_in_keys.h"

namespace kestrin::signing {

std::int64_t Trust::now() const {
    if (clock) return clock();
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Trust built_in_trust() {
    Trust trust;
    for (const std::string_view text : detail::built_in_key_texts()) {
        if (text.empty()) continue;
        // CMake checked the form; a key that still does not decode is a build fault.
        auto key = parse_public_key(text);
        if (!key) std::abort();
        trust.keys.push_back(*key);
    }
    return trust;
}

}  // namespace kestrin::signing
