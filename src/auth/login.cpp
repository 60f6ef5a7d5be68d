#include "auth/login.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>

#include "net/http_client.h"
#include "platform/unicode.h"

namespace kestrin::auth {
namespace {

using json = nlohmann::json;

// A JSON string with the standard escapes. Text that is not valid UTF-8 cannot
// be written as JSON; its bad bytes become U+FFFD.
std::string json_string(const std::string& text) {
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// {"username":…,"password":…}, compact, in this order.
std::string request_body(const std::string& username, const std::string& password) {
    return "{\"username\":" + json_string(username) + ",\"password\":" + json_string(password) +
           "}";
}

std::string without_library_prefix(std::string text) {
    // "[json.exception.parse_error.101] parse error at …" → "parse error at …"
    if (const auto bracket = text.find("] ");
        text.starts_with("[json.") && bracket != std::string::npos) {
        text.erase(0, bracket + 2);
    }
    return text;
}

// Reads the reply as one JSON object and takes its `token`, refusing a
// repeated `token`, which a DOM parser would silently collapse.
class TokenReader : public nlohmann::json_sax<json> {
  public:
    bool null() override { return begin_value(Kind::other); }
    bool boolean(bool) override { return begin_value(Kind::other); }
    bool number_integer(number_integer_t) override { return begin_value(Kind::other); }
    bool number_unsigned(number_unsigned_t) override { return begin_value(Kind::other); }
    bool number_float(number_float_t, const string_t&) override { return begin_value(Kind::other); }
    bool binary(binary_t&) override { return begin_value(Kind::other); }
    bool string(string_t& text) override {
        if (depth_ == 1 && in_token_) token_ = text;
        return begin_value(Kind::string);
    }
    bool start_object(std::size_t) override {
        ++depth_;
        return begin_value(Kind::object, depth_ - 1);
    }
    bool start_array(std::size_t) override {
        ++depth_;
        return begin_value(Kind::other, depth_ - 1);
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool key(string_t& name) override {
        in_token_ = depth_ == 1 && name == "token";
        if (in_token_ && token_seen_) return refuse("`token` appears more than once");
        token_seen_ = token_seen_ || in_token_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& error) override {
        return refuse(without_library_prefix(error.what()));
    }

    // The token, or why the reply is not a valid one.
    Expected<std::string> result() const {
        if (error_) return fail(*error_);
        if (!token_) return fail("missing `token`");
        return *token_;
    }

  private:
    enum class Kind { string, object, other };

    // Every value, and the start of every object and array, passes through here
    // with the depth at which it stands.
    bool begin_value(Kind kind) { return begin_value(kind, depth_); }
    bool begin_value(Kind kind, int depth) {
        if (depth == 0 && kind != Kind::object) return refuse("the reply is not a JSON object");
        if (depth == 1 && in_token_) {
            in_token_ = false;
            if (kind != Kind::string) return refuse("`token` is not a string");
        }
        return true;
    }
    bool refuse(std::string reason) {
        if (!error_) error_ = std::move(reason);
        return false;
    }

    int depth_ = 0;
    bool in_token_ = false;
    bool token_seen_ = false;
    std::optional<std::string> token_;
    std::optional<std::string> error_;
};

// A login reply is a small JSON object; anything far larger is not one.
constexpr std::size_t kMaxReplyBytes = std::size_t{1} << 20;
// An error reply is shown on the login page. Its words may come after a few
// KiB of markup (a proxy's error page with its style sheet), which the shell
// removes before it cuts the message to what fits; so this much is read, and
// no more of a body that may be endless.
constexpr std::size_t kErrorBytesRead = 64 * 1024;

// The start of an error reply as text: at most kErrorBytesRead bytes, made
// valid UTF-8, with "…" when there was more.
std::string error_excerpt(net::HttpResponse& response) {
    std::string raw;
    char buffer[4096];
    bool more = false;
    while (raw.size() < kErrorBytesRead) {
        auto got = response.read(
            std::span<char>(buffer, std::min(sizeof buffer, kErrorBytesRead - raw.size())));
        if (!got) return "";  // as for any body that cannot be read
        if (*got == 0) break;
        raw.append(buffer, *got);
    }
    if (raw.size() >= kErrorBytesRead) {
        // One byte more tells a body of exactly this size from a longer one.
        auto got = response.read(std::span<char>(buffer, 1));
        more = got && *got > 0;
    }
    if (more) {
        // Never end inside a character.
        std::size_t lead = raw.size();
        while (lead > 0 && (static_cast<unsigned char>(raw[lead - 1]) & 0xC0) == 0x80) --lead;
        if (lead > 0) {
            const auto first = static_cast<unsigned char>(raw[lead - 1]);
            const std::size_t length = first >= 0xF0   ? 4
                                       : first >= 0xE0 ? 3
                                       : first >= 0xC0 ? 2
                                                       : 1;
            if (raw.size() - (lead - 1) < length) raw.resize(lead - 1);
        }
    }
    const std::string text = platform::to_valid_utf8(raw);
    return more ? text + "\u2026" : text;
}

}  // namespace

Expected<std::string> parse_login_reply(std::string_view body) {
    TokenReader reader;
    // Strict: only white space may follow the object.
    const bool parsed = json::sax_parse(body, &reader, json::input_format_t::json, true);
    auto token = reader.result();
    if (!parsed && token) return fail("invalid JSON");
    return token;
}

Expected<std::string> login(const std::string& auth_url, const std::string& username,
                            const std::string& password) {
    std::string url = auth_url;
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += "/login";

    net::HttpClient client;
    auto response = client.post_json(url, request_body(username, password));
    if (!response) return fail("Error de conexión: " + response.error().message);

    const int status = response->status();
    if (status < 200 || status > 299) {
        return fail("Error " + std::to_string(status) + ": " + error_excerpt(*response));
    }

    auto body = response->read_all(kMaxReplyBytes);
    if (!body) return fail("Respuesta inválida del servidor: " + body.error());
    auto token = parse_login_reply(*body);
    if (!token) return fail("Respuesta inválida del servidor: " + token.error());
    return token;
}

}  // namespace kestrin::auth
