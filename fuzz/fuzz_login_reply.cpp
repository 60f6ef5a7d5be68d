// The login reply on arbitrary bodies: parsing never crashes, and a body it
// accepts is a JSON object whose `token` is the string it returned.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "auth/login.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto token = kestrin::auth::parse_login_reply(body);
    if (!token) return 0;
    const auto document = nlohmann::json::parse(body, nullptr, false);
    if (document.is_discarded() || !document.is_object()) std::abort();
    const auto it = document.find("token");
    if (it == document.end() || !it->is_string() || it->get<std::string>() != *token) std::abort();
    return 0;
}
