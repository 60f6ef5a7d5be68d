/*
 * Checks read_toml, which turns text into a tree of TomlNode or an error message. Malformed rows
 * only have to fail without a crash. Valid rows are parsed whole, then one node is looked up with
 * at() and compared by kind and, for strings, by text. Kinds such as numbers and dates come back
 * as Kind::other, so those rows show that the syntax is accepted and not which value was read. Two
 * further tests cover very deep keys and the line number in errors.
 */
#include "config/toml_reader.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "named_rows.h"

namespace kestrin::config::detail {
namespace {

using Kind = TomlNode::Kind;

// Follows a path of member names from the root; nullptr when one is missing.
const TomlNode* at(const TomlNode& root, const std::vector<std::string>& path) {
    // A missing member makes node null, which the next round catches before using it; on the last
    // key the null is returned as it is. An empty path gives the root.
    const TomlNode* node = &root;
    for (const auto& key : path) {
        if (node == nullptr || !node->is_table()) return nullptr;
        node = node->find(key);
    }
    return node;
}

// A text that read_toml must refuse. No message is stored, since the rows only require a failure.
struct MalformedCase {
    const char* name;
    std::string text;
};

void PrintTo(const MalformedCase& row, std::ostream* out) {
    *out << row.name;
}

// The NUL row passes the length 7 explicitly, because a plain literal would end at the NUL and
// test an unclosed string instead. The nesting row opens and closes 100 arrays, so it is balanced
// and fails only for its depth.
const std::vector<MalformedCase> MALFORMED_CASES = {
    // Inputs that made the packaged library abort or reach undefined behaviour.
    {"brace in a table header", "[{"},
    {"brace in an array-of-tables header", "[[{"},
    {"bare accented value", "a = \xc3\xa9"},
    {"accented text after a value", "a = \"x\" \xc3\xa9"},
    {"accented text for a key", "[a]\n\xc3\xa9"},
    {"escape cut by the end", "a = \"\\"},
    {"NUL inside a string", std::string("a = \"\0\"", 7)},
    {"invalid UTF-8 in a string", "a = \"\xff\""},
    // Nesting beyond the reader's bound.
    {"arrays nested past the bound", "a = " + std::string(100, '[') + std::string(100, ']')},
};

class MalformedToml : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedToml, IsAReadFailure) {
    EXPECT_FALSE(read_toml(GetParam().text).has_value());
}

INSTANTIATE_TEST_SUITE_P(Rows, MalformedToml, ::testing::ValuesIn(MALFORMED_CASES),
                         kestrin::testing::RowName{});

// The path leads to the one node that is checked. value matters only for Kind::string and stays
// empty otherwise.
struct ValidCase {
    const char* name;
    std::string text;
    std::vector<std::string> path;
    Kind kind;
    std::string value;  // for strings
};

void PrintTo(const ValidCase& row, std::ostream* out) {
    *out << row.name;
}

// In the multi-line basic row the newline after the opening quotes is dropped, the backslash at
// the line end swallows the break and the indent before y, CRLF becomes one newline, and five
// closing quotes leave two in the text: "xy\nz\"\"". In rows with several keys only one is looked
// up, but a syntax error in any of them still fails the row. The row with two [a.b] headers is
// valid because the second [[a]] starts a new table.
const std::vector<ValidCase> VALID_CASES = {
    {"basic string", "a = \"x\"", {"a"}, Kind::string, "x"},
    {"escapes",
     R"(a = "q\"\\\t\u00e9\U0001F600")",
     {"a"},
     Kind::string,
     "q\"\\\t\xc3\xa9\xf0\x9f\x98\x80"},
    {"literal string", "a = 'C:\\dir'", {"a"}, Kind::string, "C:\\dir"},
    {"text as typed",
     "a = \"Jos\xc3\xa9 \xc3\xb1\" # \xc3\xa9",
     {"a"},
     Kind::string,
     "Jos\xc3\xa9 \xc3\xb1"},
    {"multi-line basic", "a = \"\"\"\nx\\\n   y\r\nz\"\"\"\"\"", {"a"}, Kind::string, "xy\nz\"\""},
    {"multi-line literal", "a = '''\nx\\n'''''", {"a"}, Kind::string, "x\\n''"},
    {"quoted and dotted keys",
     "[\"t 1\".'u']\nb.\"c\" = \"v\"",
     {"t 1", "u", "b", "c"},
     Kind::string,
     "v"},
    {"inline table", "s = { k = \"v\", d.e = 1 }", {"s", "k"}, Kind::string, "v"},
    {"header into the newest table of an array",
     "[[a]]\n[a.b]\nc = 1\n[[a]]\n[a.b]\nc = 2",
     {"a"},
     Kind::table_array,
     ""},
    {"implicit table defined later",
     "[a.b.c]\n[a]\nb.d = \"v\"\n[a.b.e]",
     {"a", "b", "d"},
     Kind::string,
     "v"},
    {"table of dotted keys extended by a header",
     "[a]\nb.c = 1\n[a.b.d]\nx = \"v\"",
     {"a", "b", "d", "x"},
     Kind::string,
     "v"},
    {"array",
     "a = [1, \"x\", [2.5e-3], {b = true}, 1979-05-27 07:32:00Z,\n# c\n]",
     {"a"},
     Kind::array,
     ""},
    {"integers",
     "a = -9223372036854775808\nb = 0xdead_BEEF\nc = 0o17\nd = 0b1",
     {"d"},
     Kind::other,
     ""},
    {"floats", "a = +inf\nb = -nan\nc = 1_0.5_0\nd = 0e0\ne = -0.0", {"e"}, Kind::other, ""},
    {"dates and times",
     "a = 2000-02-29\nb = 07:32:00.5\nc = 1979-05-27t07:32:00.9-07:00",
     {"c"},
     Kind::other,
     ""},
    {"blank lines, CRLF and comments",
     "\r\n# x\t\xc3\xa9\r\n  [ a . b ]  # c\r\n",
     {"a", "b"},
     Kind::table,
     ""},
};
class ValidToml : public ::testing::TestWithParam<ValidCase> {};

TEST_P(ValidToml, KeepsTablesAndStrings) {
    const ValidCase& c = GetParam();
    const auto root = read_toml(c.text);
    ASSERT_TRUE(root.has_value()) << root.error();
    const TomlNode* node = at(*root, c.path);
    // Stops here when the path is missing, as the checks below dereference the node.
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->kind(), c.kind);
    if (c.kind == Kind::string) {
        EXPECT_EQ(node->text(), c.value);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ValidToml, ::testing::ValuesIn(VALID_CASES),
                         kestrin::testing::RowName{});

// A reader that recursed once per key part would overflow the stack and end the whole test
// program. The result is destroyed within the loop, so tearing down a tree 100001 levels deep is
// tested as well as building it.
TEST(TomlReader, DeeplyDottedKeysDoNotExhaustTheStack) {
    constexpr int kDepth = 100000;
    std::string dotted;
    for (int i = 0; i < kDepth; ++i) dotted += "a.";
    dotted += "a";
    // Once as a key with a value and once as a table header, as both forms take a dotted name.
    for (const auto& text : {dotted + " = \"v\"\n", "[" + dotted + "]\n"}) {
        EXPECT_TRUE(read_toml(text).has_value());
    }
}

TEST(TomlReader, FailureNamesTheLine) {
    const auto result = read_toml("a = \"x\"\n\n[{\n");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().rfind("line 3: ", 0), 0u) << result.error();
}

}  // namespace
}  // namespace kestrin::config::detail
