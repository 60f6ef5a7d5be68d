// session.toml and client.toml on arbitrary text: reading never crashes, and a
// record that reads is saved by the writer as a document that reads back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/toml_codec.h"
#include "config/toml_reader.h"

using namespace kestrin::config::detail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)read_toml(text);
    if (const auto session = parse_session_document(text)) {
        const auto saved = format_session_document(*session);
        if (!saved) std::abort();
        const auto back = parse_session_document(*saved);
        if (!back || !(*back == *session)) std::abort();
    }
    if (const auto client = parse_client_document(text)) {
        const auto saved = format_client_document(*client);
        if (!saved) std::abort();
        const auto back = parse_client_document(*saved);
        if (!back || !(*back == *client)) std::abort();
    }
    return 0;
}
