// The manifest codec on arbitrary bytes: decoding never crashes, and whatever
// decodes survives encode -> decode unchanged and re-encodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/proto/manifest.h"

using namespace kestrin::sync::proto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto decoded = decode_manifest({reinterpret_cast<const char*>(data), size});
    if (!decoded) return 0;
    const auto encoded = encode_manifest(*decoded);
    if (!encoded) std::abort();
    const auto again = decode_manifest(*encoded);
    if (!again || !(*again == *decoded)) std::abort();
    const auto re_encoded = encode_manifest(*again);
    if (!re_encoded || *re_encoded != *encoded) std::abort();
    return 0;
}
