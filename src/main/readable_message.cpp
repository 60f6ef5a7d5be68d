#include "readable_message.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>

#include "system_reasons.h"

namespace kestrin::shell {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view prefix) {
    if (text.size() - at < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[at + i]) != prefix[i]) return false;
    }
    return true;
}

// Where a tag would start: '<' followed by a letter, '/', '!' or '?'. A lone
// '<' as in "a < b" is text.
bool opens_tag(std::string_view text, std::size_t at) {
    if (text[at] != '<' || at + 1 >= text.size()) return false;
    const char next = text[at + 1];
    return std::isalpha(static_cast<unsigned char>(next)) || next == '/' || next == '!' ||
           next == '?';
}

// The tag name after '<' (lower case), or empty for comments and closing tags.
std::string tag_name(std::string_view text, std::size_t at) {
    std::string name;
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (!std::isalnum(static_cast<unsigned char>(c))) break;
        name.push_back(lower(c));
    }
    return name;
}

void append_utf8(std::string& out, std::uint32_t code_point) {
    if (code_point == 0 || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
        code_point = 0xFFFD;
    }
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

// Decodes the character reference at `at` (which holds '&') into `out` and
// returns its length, or 0 when it is not one we know.
std::size_t decode_reference(std::string_view text, std::size_t at, std::string& out) {
    const std::size_t end = text.find(';', at);
    if (end == std::string_view::npos || end - at > 10) return 0;
    const std::string_view body = text.substr(at + 1, end - at - 1);
    struct Named {
        std::string_view name;
        std::string_view text;
    };
    static constexpr std::array<Named, 7> named{{
        {"amp", "&"},
        {"lt", "<"},
        {"gt", ">"},
        {"quot", "\""},
        {"apos", "'"},
        {"nbsp", " "},
        {"hellip", "…"},
    }};
    for (const auto& n : named) {
        if (body == n.name) {
            out += n.text;
            return end - at + 1;
        }
    }
    if (body.size() >= 2 && body[0] == '#') {
        const bool hex = body[1] == 'x' || body[1] == 'X';
        const std::string_view digits = body.substr(hex ? 2 : 1);
        std::uint32_t value = 0;
        const auto [ptr, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
        if (error != std::errc() || ptr != digits.data() + digits.size() || digits.empty()) {
            return 0;
        }
        append_utf8(out, value);
        return end - at + 1;
    }
    return 0;
}

// Text without markup, references decoded; white space not yet collapsed.
std::string strip_markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '<' && starts_with_nocase(text, i, "<!--")) {
            const std::size_t end = text.find("-->", i + 4);
            i = end == std::string_view::npos ? text.size() : end + 3;
            out.push_back(' ');
        } else if (opens_tag(text, i)) {
            const std::string name = tag_name(text, i);
            const std::size_t end = text.find('>', i);
            if (end == std::string_view::npos) {
                out.append(text.substr(i));  // not a tag after all
                break;
            }
            i = end + 1;
            if (name == "head" || name == "script" || name == "style" || name == "title") {
                // Their contents are not words for the reader.
                const std::string closing = "</" + name;
                std::size_t close = i;
                while (close < text.size() && !starts_with_nocase(text, close, closing)) ++close;
                const std::size_t close_end = text.find('>', close);
                i = close_end == std::string_view::npos ? text.size() : close_end + 1;
            }
            out.push_back(' ');
        } else if (c == '&') {
            const std::size_t used = decode_reference(text, i, out);
            if (used == 0) {
                out.push_back('&');
                ++i;
            } else {
                i += used;
            }
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

// Every run of white space becomes one space; the ends are kept, so a
// message such as "Error 403: " with an empty body stays as it was.
std::string collapse_white_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_space = false;
    for (const char c : text) {
        if (is_space(c)) {
            if (!in_space) out.push_back(' ');
            in_space = true;
            continue;
        }
        in_space = false;
        out.push_back(c);
    }
    return out;
}

bool continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::string cut(std::string text, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (continuation_byte(text[i])) continue;
        if (chars == max_chars) {
            text.resize(i);
            while (!text.empty() && text.back() == ' ') text.pop_back();
            return text + "…";
        }
        ++chars;
    }
    return text;
}

bool looks_like_markup(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (opens_tag(text, i) && text.find('>', i) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

std::string readable_message(std::string_view message) {
    // Only markup is decoded: a plain message may well contain "&lt;" or
    // "a < b" and means exactly that.
    const std::string text =
        looks_like_markup(message) ? strip_markup(message) : std::string(message);
    return cut(collapse_white_space(with_spanish_reasons(text)), MAX_MESSAGE_CHARS);
}

namespace {

void replace_all(std::string& text, std::string_view secret) {
    if (secret.empty()) return;
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + std::string_view(HIDDEN_SECRET).size())) {
        text.replace(at, secret.size(), HIDDEN_SECRET);
    }
}

// How a JSON string writes `text`: the echo of our own request body.
std::string json_escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

std::string readable_message(std::string_view message, std::string_view secret) {
    std::string text(message);
    // Before the message is cut, so that no part of the secret survives at its end.
    replace_all(text, secret);
    replace_all(text, json_escaped(secret));
    text = readable_message(text);
    // Markup decoded may spell it out only now.
    replace_all(text, secret);
    return text;
}

}  // namespace kestrin::shell
