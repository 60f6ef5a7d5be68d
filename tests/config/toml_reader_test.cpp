#include "config/toml_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrin::config::detail {
namespace {

using Kind = TomlNode::Kind;

// Follows a path of member names from the root; nullptr when one is missing.
const TomlNode* at(const TomlNode& root, const std::vector<std::string>& path) {
    const TomlNode* node = &root;
    for (const auto& key : path) {
        if (node == nullptr || !node->is_table()) return nullptr;
        node = node->find(key);
    }
    return node;
}

TEST(TomlReader, MalformedInputIsAReadFailure) {
    const std::vector<std::string> cases = {
        // Inputs that made the packaged library abort or reach undefined behaviour.
        "[{",
        "[[{",
        "a = \xc3\xa9",
        "a = \"x\" \xc3\xa9",
        "[a]\n\xc3\xa9",
        // Structure.
        "a = 1\na = 2",
        "[a]\n[a]",
        "[a]\nb.c = 1\n[a.b]",
        "a.b = 1\n[a]",
        "[a.b]\n[a]\nb.c = 1",
        "[[a]]\n[a]",
        "[a]\n[[a]]",
        "a = []\n[[a]]",
        "a = {}\n[a.b]",
        "a = {b = 1}\na.c = 2",
        "a = 1\na.b = 2",
        "a = {b = 1, b = 2}",
        "a = {b = 1,}",
        "a = {b = 1\n}",
        "[]",
        "[a.]",
        "a..b = 1",
        "= 1",
        "a =",
        "a",
        "a = 1 b = 2",
        "[a] x = 1",
        "[a]]",
        "[ [a] ]",
        "a = [1 2]",
        "a = [,]",
        "a = \"x\"\r",
        // Values.
        "a = 01",
        "a = 1__0",
        "a = _1",
        "a = 1_",
        "a = -0x1",
        "a = 0o8",
        "a = 0x",
        "a = 9223372036854775808",
        "a = 1.",
        "a = .1",
        "a = 1e",
        "a = 1e5.5",
        "a = Inf",
        "a = True",
        "a = 1979-13-01",
        "a = 2001-02-29",
        "a = 24:00:00",
        "a = 07:32",
        "a = 1979-05-27T07:32:00+24:00",
        "a = 1979-05-27 x",
        // Strings and comments.
        "a = \"\\uD800\"",
        "a = \"\\U00110000\"",
        "a = \"\\x41\"",
        "a = \"\\ \"",
        "a = \"a\x01\"",
        "a = \"a\x7f\"",
        "a = 'a\x01'",
        "a = \"\"\"x\"\"\"\"\"\"",
        "a = \"\"\"x\\ y\"\"\"",
        "a = \"\"\"a\rb\"\"\"",
        "a = \"open",
        "a = 'open",
        "a = \"\"\"open",
        "# c\x01",
        "a = \"\\",
        std::string("a = \"\0\"", 7),
        "a = \"\xff\"",
        // Nesting beyond the reader's bound.
        "a = " + std::string(100, '[') + std::string(100, ']'),
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(read_toml(text).has_value());
    }
}

TEST(TomlReader, ValidDocumentsKeepTablesAndStrings) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> path;
        Kind kind;
        std::string value;  // for strings
    };
    const std::vector<Case> cases = {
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
        {"multi-line basic",
         "a = \"\"\"\nx\\\n   y\r\nz\"\"\"\"\"",
         {"a"},
         Kind::string,
         "xy\nz\"\""},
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto root = read_toml(c.text);
        ASSERT_TRUE(root.has_value()) << root.error();
        const TomlNode* node = at(*root, c.path);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->kind(), c.kind);
        if (c.kind == Kind::string) {
            EXPECT_EQ(node->text(), c.value);
        }
    }
}

TEST(TomlReader, FailureNamesTheLine) {
    const auto result = read_toml("a = \"x\"\n\n[{\n");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().rfind("line 3: ", 0), 0u) << result.error();
}

}  // namespace
}  // namespace kestrin::config::detail
