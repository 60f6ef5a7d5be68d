#pragma once
// A strict TOML 1.0 reader. It checks the whole document (syntax, value forms,
// duplicate keys, table redefinition) and keeps only what the records look at:
// the tables and the text of string values. These files are edited by hand and
// may be cut short by a broken disk, so any input, however malformed, yields a
// read failure and never an abort or undefined behaviour: this reader is ours
// because the packaged TOML library asserts and reaches unreachable code on
// such input.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kestrin::config::detail {

class TomlNode {
  public:
    // `other` is any value this module does not read: booleans, numbers, dates.
    enum class Kind { table, array, table_array, string, other };

    // How a table came to be; decides whether a header or a dotted key may still add to it.
    enum class Origin { implicit, header, dotted, inline_value };

    explicit TomlNode(Kind kind, Origin origin = Origin::implicit) : kind_(kind), origin_(origin) {}
    TomlNode(TomlNode&&) = default;
    TomlNode& operator=(TomlNode&&) = default;
    // Takes the tree apart without recursion: dotted keys nest tables as deep
    // as the text is long.
    ~TomlNode();

    Kind kind() const { return kind_; }
    bool is_table() const { return kind_ == Kind::table; }
    bool is_string() const { return kind_ == Kind::string; }

    // The decoded text of a string value.
    const std::string& text() const { return text_; }

    // The member `key` of a table, or nullptr.
    const TomlNode* find(std::string_view key) const;

  private:
    friend class TomlParser;

    Kind kind_;
    Origin origin_;
    std::string text_;
    std::map<std::string, std::unique_ptr<TomlNode>, std::less<>> members_;
    std::unique_ptr<TomlNode> last_table_;  // the newest element of a table array
};

// The root table of `text`, or what is wrong with it and on which line.
Expected<TomlNode> read_toml(std::string_view text);

}  // namespace kestrin::config::detail
