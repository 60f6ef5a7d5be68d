/*
 * Pins down the UTF-8 helpers: validation runs from a table with one test per row, while white
 * space, trimming and conversion have direct checks. Broken input is covered both ways: the strict
 * conversions return nothing, and the lossy ones put U+FFFD in place of the bad unit.
 */
#include "platform/unicode.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "named_rows.h"

namespace kestrin::platform {
namespace {

struct Utf8Case {
    const char* name;
    std::string bytes;
    bool valid;
};

// GoogleTest finds this by argument type and prints the row's name instead of its raw, possibly
// invalid bytes.
void PrintTo(const Utf8Case& row, std::ostream* out) {
    *out << row.name;
}

// The refused rows would decode to something if checked loosely: C0 AF gives 0x2F, a second
// spelling of "/", ED A0 80 gives U+D800, and F4 90 80 80 gives 0x110000, one past the last code
// point.
const std::vector<Utf8Case> UTF8_CASES = {
    {"empty", "", true},
    {"plain ASCII", "plain ascii", true},
    {"accents and symbols", "vacía — ✓", true},
    {"4-byte sequence", "\xF0\x9F\x8E\xAE", true},
    {"truncated", "\xC3", false},
    {"overlong", "\xC0\xAF", false},
    {"UTF-16 surrogate", "\xED\xA0\x80", false},
    {"above U+10FFFF", "\xF4\x90\x80\x80", false},
    {"stray 0xFF byte", "abc\xFF", false},
};

class Utf8Validation : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Validation, AcceptsExactlyWellFormedUtf8) {
    EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(Rows, Utf8Validation, ::testing::ValuesIn(UTF8_CASES), testing::RowName{});

TEST(Unicode, BlankMeansUnicodeWhiteSpace) {
    EXPECT_TRUE(is_blank(""));
    EXPECT_TRUE(is_blank(" \t\r\n\v\f"));
    EXPECT_TRUE(is_blank("\xC2\xA0\xE3\x80\x80\xE2\x80\xA8"));  // NBSP, ideographic space, LS
    EXPECT_FALSE(is_blank(" x "));
    EXPECT_FALSE(is_blank("\xE2\x80\x8B"));  // zero-width space is not White_Space
    EXPECT_FALSE(is_blank("\xFF"));
}

TEST(Unicode, TrimsUnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trim_whitespace("  /games  "), "/games");
    EXPECT_EQ(trim_whitespace("\xC2\xA0/a b\xE3\x80\x80"), "/a b");
    EXPECT_EQ(trim_whitespace("   "), "");
    EXPECT_EQ(trim_whitespace("x"), "x");
}

TEST(Unicode, ConvertsBetweenUtf8AndUtf16) {
    const std::string text = "Descargando ✓ \xF0\x9F\x8E\xAE";
    const auto wide = utf8_to_utf16(text);
    // Must stop the test here, since the next line dereferences the result.
    ASSERT_TRUE(wide);
    EXPECT_EQ(utf16_to_utf8(*wide), text);

    // A high surrogate followed by b has no low half, so it encodes no character.
    const std::u16string lone_surrogate = {u'a', char16_t(0xD800), u'b'};
    EXPECT_FALSE(utf16_to_utf8(lone_surrogate));
    EXPECT_EQ(utf16_to_utf8_lossy(lone_surrogate),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_FALSE(utf8_to_utf16("\xFF"));
    EXPECT_EQ(to_valid_utf8("a\xFF"
                            "b"),
              "a\xEF\xBF\xBD"
              "b");
}

}  // namespace
}  // namespace kestrin::platform
