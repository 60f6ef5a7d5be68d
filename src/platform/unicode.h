#pragma once
// UTF-8 validation, Unicode white space and UTF-8/UTF-16 conversion.

#include <optional>
#include <string>
#include <string_view>

namespace kestrin::platform {

bool is_valid_utf8(std::string_view text);

// True for the characters with the Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

// Empty, or made only of Unicode white space. Invalid UTF-8 is not blank.
bool is_blank(std::string_view utf8);

// The text without Unicode white space at either end. Invalid sequences are
// kept as they are (they are never white space).
std::string trim_whitespace(std::string_view utf8);

// The text with A–Z turned into a–z and every other byte kept, for names
// that must not differ by case alone (Windows folds them).
std::string lower_ascii(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of one Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

// Strict conversions: nothing for unpaired surrogates or invalid UTF-8.
std::optional<std::string> utf16_to_utf8(std::u16string_view text);
std::optional<std::u16string> utf8_to_utf16(std::string_view text);

// Lossy conversion: unpaired surrogates become U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view text);

}  // namespace kestrin::platform
