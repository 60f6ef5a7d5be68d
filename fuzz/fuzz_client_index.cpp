// The client index parser on arbitrary bytes: parsing never crashes, and
// whatever parses re-encodes to the very same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "delta/client_index.h"

using namespace kestrin::delta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto parsed = parse_client_index(bytes);
    if (!parsed) return 0;
    if (encode_client_index(std::move(*parsed)) != bytes) std::abort();
    return 0;
}
