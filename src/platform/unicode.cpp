/*
 * Validates, repairs, trims and converts Unicode text. Everything that reads UTF-8 by characters
 * goes through decode_one, which moves a position forward even on bad input, so the loops over it
 * always finish. The callers differ in what they do with a bad sequence: the strict conversions
 * give nothing, to_valid_utf8 puts in U+FFFD, and trimming treats it as text to keep. append_utf8
 * is the encoder for the opposite direction.
 */
#include "platform/unicode.h"

#include <cstdint>

namespace kestrin::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at text[pos]. Returns the code point and advances
// pos, or returns nothing and advances pos past the maximal invalid prefix.
std::optional<char32_t> decode_one(std::string_view text, std::size_t& pos) {
    // char may be signed, so bytes are compared as unsigned values. The caller must ensure that
    // pos is inside the text.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    char32_t code = 0;
    // The allowed range of the second byte. Narrowing it for certain lead bytes is enough to
    // refuse every overlong form, surrogate and value above 0x10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        // E0 80 to E0 9F would encode values below 0x800, which belong in two bytes.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        // F0 80 to F0 8F would encode values below 0x10000, which belong in three bytes.
        if (lead == 0xF0) low = 0x90;
        // F4 90 and up would lie beyond 0x10FFFF, the last code point.
        if (lead == 0xF4) high = 0x8F;
    } else {
        // A stray continuation byte, or a lead that cannot begin a valid sequence (C0, C1, F5 and
        // up).
        ++pos;
        return std::nullopt;
    }
    std::size_t i = pos + 1;
    for (std::size_t k = 1; k < length; ++k, ++i) {
        if (i >= text.size()) {
            pos = i;
            return std::nullopt;
        }
        const unsigned char b = byte(i);
        const unsigned char lo = k == 1 ? low : 0x80;
        const unsigned char hi = k == 1 ? high : 0xBF;
        if (b < lo || b > hi) {
            // The offending byte is not consumed, as it may start a character itself: E2 82 41
            // fails once for two bytes, then decodes 41 as "A".
            pos = i;
            return std::nullopt;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        code = (code << 6) | (b & 0x3F);
    }
    pos = i;
    return code;
}

}  // namespace

// Encodes without checking, so the caller must pass a code point up to 0x10FFFF that is not a
// surrogate.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

namespace {

std::optional<std::string> utf16_to_utf8_impl(std::u16string_view text, bool lossy) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            const char32_t c = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            append_utf8(out, c);
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // A surrogate without its partner has no valid UTF-8 form.
            if (!lossy) return std::nullopt;
            append_utf8(out, kReplacement);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!decode_one(text, pos)) return false;
    }
    return true;
}

bool is_unicode_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Empty text counts as blank; an invalid sequence does not.
bool is_blank(std::string_view utf8) {
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const auto c = decode_one(utf8, pos);
        if (!c || !is_unicode_whitespace(*c)) return false;
    }
    return true;
}

std::string trim_whitespace(std::string_view utf8) {
    // begin equal to the size means that no text has been found yet. For "  a b " begin becomes 2
    // and end 5; for blank text end stays 0 and the result is empty.
    std::size_t begin = utf8.size();
    std::size_t end = 0;
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const std::size_t start = pos;
        const auto c = decode_one(utf8, pos);
        if (!c || !is_unicode_whitespace(*c)) {
            if (begin == utf8.size()) begin = start;
            end = pos;
        }
    }
    if (begin >= end) return {};
    return std::string(utf8.substr(begin, end - begin));
}

// Changes only A to Z. The bytes of multi-byte characters are all 0x80 or above, so UTF-8 text
// stays intact.
std::string lower_ascii(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t start = pos;
        if (decode_one(bytes, pos)) {
            out.append(bytes.substr(start, pos - start));
        } else {
            append_utf8(out, kReplacement);
        }
    }
    return out;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view text) {
    return utf16_to_utf8_impl(text, false);
}

std::string utf16_to_utf8_lossy(std::u16string_view text) {
    // The lossy mode never returns nothing, so the result can be dereferenced unchecked.
    return *utf16_to_utf8_impl(text, true);
}

std::optional<std::u16string> utf8_to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto c = decode_one(text, pos);
        if (!c) return std::nullopt;
        if (*c >= 0x10000) {
            // The offset above 0x10000 has twenty bits, ten for each half: 0x1F600 leaves 0xF600,
            // giving D83D and DE00.
            out += static_cast<char16_t>(0xD800 + ((*c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((*c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(*c);
        }
    }
    return out;
}

}  // namespace kestrin::platform
