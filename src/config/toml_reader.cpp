/*
 * Parses TOML text into a tree of nodes in one pass by recursive descent. read_toml() checks the
 * encoding, then TomlParser works down from lines to headers, keys and values, all sharing one
 * read position. A failing step stores a message and returns false up the chain, and run() adds
 * the line number. Strings and tables are kept, while numbers, booleans, dates and array elements
 * are only checked for form. The kind and origin of a table decide whether later lines may still
 * open it or add to it.
 */
#include "config/toml_reader.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/unicode.h"

namespace kestrin::config::detail {

// Takes the tree apart with a list on the heap instead of nested destructor calls. Dotted keys are
// not bounded by kMaxNesting, so a key with thousands of parts builds an equally deep tree that
// could exhaust the stack. Each node loses its children before it is destroyed, so its own
// destructor finds nothing to descend into.
TomlNode::~TomlNode() {
    std::vector<std::unique_ptr<TomlNode>> pending;
    const auto take_children = [&pending](TomlNode& node) {
        for (auto& member : node.members_) pending.push_back(std::move(member.second));
        node.members_.clear();
        if (node.last_table_) pending.push_back(std::move(node.last_table_));
    };
    take_children(*this);
    while (!pending.empty()) {
        // Moved out of the list first, because take_children() appends to the list and may
        // reallocate it.
        const auto node = std::move(pending.back());
        pending.pop_back();
        // A parse that fails inside a value leaves an empty slot under that key, so null entries
        // do occur.
        if (node) take_children(*node);
    }
}

// The result stays owned by this node and must not be used after it is gone.
const TomlNode* TomlNode::find(std::string_view key) const {
    const auto it = members_.find(key);
    return it == members_.end() ? nullptr : it->second.get();
}

namespace {

// Arrays and inline tables nest by recursion; this bounds the stack.
constexpr int kMaxNesting = 64;

// These tests take int so that the -1 peek() gives at the end of the text can be passed in; it
// fails the range checks.
bool is_digit(int c) {
    return c >= '0' && c <= '9';
}
bool is_hex_digit(int c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_bare_key_char(int c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
}
// The characters of numbers, booleans and dates.
bool is_scalar_char(int c) {
    return is_bare_key_char(c) || c == '+' || c == '.' || c == ':';
}
// Control characters other than tab are not allowed in strings or comments.
bool is_control(int c) {
    // The end marker -1 would count as a control character here, so callers rule out the end of
    // the text first.
    return (c < 0x20 && c != '\t') || c == 0x7F;
}

// Digits with single underscores between them, each digit passing `digit`.
bool is_digit_run(std::string_view s, bool (*digit)(int)) {
    // Checking both ends first rejects "_1" and "1_" and keeps s[i + 1] below in range. "1_000"
    // passes, while "1__0" fails because the first underscore is not followed by a digit.
    if (s.empty() || !digit(s.front()) || !digit(s.back())) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '_') {
            if (!digit(s[i + 1])) return false;  // the last character is a digit
        } else if (!digit(s[i])) {
            return false;
        }
    }
    return true;
}

bool is_decimal_digit(int c) {
    return is_digit(c);
}
bool is_octal_digit(int c) {
    return c >= '0' && c <= '7';
}
bool is_binary_digit(int c) {
    return c == '0' || c == '1';
}
bool is_hex(int c) {
    return is_hex_digit(c);
}

// The value of a digit run in `base`, or nothing above `limit`.
std::optional<std::uint64_t> run_value(std::string_view s, unsigned base, std::uint64_t limit) {
    std::uint64_t value = 0;
    for (char c : s) {
        if (c == '_') continue;
        // Setting bit 0x20 lowers a letter's case: 'F' becomes 'f', and 'f' - 'a' + 10 is 15.
        const unsigned digit = is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
        // Tests value * base + digit against the limit without computing it, so nothing overflows.
        // With limit 255 and base 16, "FF" passes because 15 is not above (255 - 15) / 16 = 15; a
        // third digit fails because 255 is above it.
        if (value > (limit - digit) / base) return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

// The largest signed 64-bit value, 2^63 - 1.
constexpr std::uint64_t kMaxInteger = 9223372036854775807ULL;

bool is_integer(std::string_view s) {
    // Prefixed forms take no sign. "-0x1F" and a bare "0x" go on to the decimal check, which
    // rejects the 'x'.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
        const auto digits = s.substr(2);
        const unsigned base = s[1] == 'x' ? 16 : s[1] == 'o' ? 8 : 2;
        const auto digit = s[1] == 'x' ? is_hex : s[1] == 'o' ? is_octal_digit : is_binary_digit;
        return is_digit_run(digits, digit) && run_value(digits, base, kMaxInteger).has_value();
    }
    const bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    if (!is_digit_run(s, is_decimal_digit)) return false;
    if (s.size() > 1 && s[0] == '0') return false;  // no leading zeros
    // The negative range reaches one further: -9223372036854775808 is accepted, the same digits
    // without the minus are not.
    return run_value(s, 10, kMaxInteger + (negative ? 1 : 0)).has_value();
}

bool is_float(std::string_view s) {
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    if (s == "inf" || s == "nan") return true;
    const auto exponent_at = s.find_first_of("eE");
    const auto exponent =
        exponent_at == std::string_view::npos ? std::string_view{} : s.substr(exponent_at + 1);
    // With npos as the length, substr() takes everything, so a missing exponent or point needs no
    // separate case. "6.02e23" splits into exponent "23", mantissa "6.02" and whole part "6".
    const auto mantissa = s.substr(0, exponent_at);
    const auto point = mantissa.find('.');
    const auto whole = mantissa.substr(0, point);
    if (!is_digit_run(whole, is_decimal_digit) || (whole.size() > 1 && whole[0] == '0')) {
        return false;
    }
    // Plain digits are left to is_integer(). Without this line an integer beyond the 64-bit range
    // would pass as a float.
    if (point == std::string_view::npos && exponent_at == std::string_view::npos) return false;
    if (point != std::string_view::npos &&
        !is_digit_run(mantissa.substr(point + 1), is_decimal_digit)) {
        return false;
    }
    if (exponent_at == std::string_view::npos) return true;
    auto power = exponent;
    if (!power.empty() && (power[0] == '+' || power[0] == '-')) power.remove_prefix(1);
    // An exponent mark with nothing after it, as in "1e", fails here because an empty run has no
    // digits. Leading zeros are allowed in the exponent.
    return is_digit_run(power, is_decimal_digit);
}

// `count` digits at s[at], as a number, or nothing.
std::optional<int> fixed_digits(std::string_view s, std::size_t at, std::size_t count) {
    if (at + count > s.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (!is_digit(s[i])) return std::nullopt;
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

// YYYY-MM-DD with a day that exists.
bool is_date(std::string_view s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    const auto year = fixed_digits(s, 0, 4);
    const auto month = fixed_digits(s, 5, 2);
    const auto day = fixed_digits(s, 8, 2);
    // The month must be known to lie in 1 to 12 before it indexes kDays.
    if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1) return false;
    const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2024-02-29 passes with 28 + 1 = 29 days. 1900-02-29 fails, since 1900 divides by 100 but not
    // by 400.
    return *day <= kDays[*month - 1] + (*month == 2 && leap ? 1 : 0);
}

// HH:MM:SS with optional fraction; returns the length used, 0 when not a time.
std::size_t time_length(std::string_view s) {
    if (s.size() < 8 || s[2] != ':' || s[5] != ':') return 0;
    const auto hour = fixed_digits(s, 0, 2);
    const auto minute = fixed_digits(s, 3, 2);
    const auto second = fixed_digits(s, 6, 2);
    // Second 60 is let through for leap seconds.
    if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 60) return 0;
    std::size_t length = 8;
    if (length < s.size() && s[length] == '.') {
        std::size_t end = length + 1;
        while (end < s.size() && is_digit(s[end])) ++end;
        // A point needs at least one digit after it. "12:30:00.5" gives length 10, "12:30:00."
        // gives 0.
        if (end == length + 1) return 0;
        length = end;
    }
    return length;
}

bool is_offset(std::string_view s) {
    if (s == "Z" || s == "z") return true;
    if (s.size() != 6 || (s[0] != '+' && s[0] != '-') || s[3] != ':') return false;
    const auto hour = fixed_digits(s, 1, 2);
    const auto minute = fixed_digits(s, 4, 2);
    return hour && minute && *hour <= 23 && *minute <= 59;
}

// A local date, a local time, a local date-time or an offset date-time.
bool is_date_time(std::string_view s) {
    if (is_date(s)) return true;
    // A time standing alone must fill the whole text, so it cannot carry an offset. A date-time
    // does not stop here, since its third character is a digit and not ':'.
    if (const auto length = time_length(s)) return length == s.size();
    if (s.size() < 11 || !is_date(s.substr(0, 10))) return false;
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return false;
    const auto time = s.substr(11);
    const auto length = time_length(time);
    // For "1979-05-27T07:32:00Z" the time part is "07:32:00Z": time_length() gives 8 and the
    // remaining "Z" must be an offset.
    return length != 0 && (length == time.size() || is_offset(time.substr(length)));
}

bool is_scalar(std::string_view s) {
    return s == "true" || s == "false" || is_integer(s) || is_float(s) || is_date_time(s);
}

}  // namespace

// Holds the state of one parse. The text is only viewed and must outlive the parser. A method that
// returns false has set error_, and its caller must return at once, because pos_ and the tree are
// then left as they stood.
class TomlParser {
  public:
    explicit TomlParser(std::string_view text) : in_(text) {}

    Expected<TomlNode> run() {
        TomlNode root(TomlNode::Kind::table, TomlNode::Origin::header);
        // Both pointers refer to the local root, so they are valid only while document() runs.
        root_ = &root;
        current_ = &root;
        if (!document()) return fail("line " + std::to_string(line()) + ": " + error_);
        return root;
    }

  private:
    using Kind = TomlNode::Kind;
    using Origin = TomlNode::Origin;

    std::string_view in_;
    std::size_t pos_ = 0;
    TomlNode* root_ = nullptr;
    TomlNode* current_ = nullptr;  // the table that key/value lines go into
    int nesting_ = 0;
    std::string error_;

    bool at_end() const { return pos_ >= in_.size(); }
    // The byte `ahead` positions on, or -1 past the end (the text may hold NUL bytes).
    int peek(std::size_t ahead = 0) const {
        // Going through unsigned char keeps bytes from 0x80 up positive, so 0xFF is not mistaken
        // for -1.
        return pos_ + ahead < in_.size() ? static_cast<unsigned char>(in_[pos_ + ahead]) : -1;
    }
    bool starts_with(std::string_view s) const { return in_.substr(pos_).starts_with(s); }

    std::size_t line() const {
        std::size_t n = 1;
        // Counts the line breaks before pos_, so an unterminated multi-line string is reported at
        // the end of the text. The second bound matters because escape() can leave pos_ one past
        // the end.
        for (std::size_t i = 0; i < pos_ && i < in_.size(); ++i) n += in_[i] == '\n';
        return n;
    }

    bool error(std::string message) {
        error_ = std::move(message);
        return false;
    }

    void skip_spaces() {
        while (peek() == ' ' || peek() == '\t') ++pos_;
    }

    bool newline() {
        if (peek() == '\n') {
            ++pos_;
            return true;
        }
        // A '\r' without '\n' is not a line break; between entries, end_of_line() rejects it.
        if (peek() == '\r' && peek(1) == '\n') {
            pos_ += 2;
            return true;
        }
        return false;
    }

    bool comment() {
        ++pos_;  // '#'
        while (!at_end() && peek() != '\n') {
            // The '\r' of a line ending has to stop the loop before is_control() would reject it.
            if (peek() == '\r' && peek(1) == '\n') break;
            if (is_control(peek())) return error("control character in a comment");
            ++pos_;
        }
        return true;
    }

    // Spaces, then an optional comment, then the end of the line or of the text.
    bool end_of_line() {
        skip_spaces();
        if (peek() == '#' && !comment()) return false;
        if (at_end() || newline()) return true;
        return error("unexpected text after the end of an entry");
    }

    bool document() {
        // One round takes a header, a key with its value, or nothing for a blank or comment line.
        // end_of_line() then consumes the line break, so each successful round moves forward.
        while (!at_end()) {
            skip_spaces();
            if (peek() == '[') {
                if (!header()) return false;
            } else if (peek() != '#' && peek() != '\n' && peek() != '\r' && !at_end()) {
                if (!key_value(*current_)) return false;
            }
            if (!end_of_line()) return false;
        }
        return true;
    }

    // One key, bare or quoted.
    bool simple_key(std::string& out) {
        // Needed because basic_string() appends to its output.
        out.clear();
        if (peek() == '"') return basic_string(out);
        if (peek() == '\'') return literal_string(out);
        const auto start = pos_;
        while (is_bare_key_char(peek())) ++pos_;
        if (pos_ == start) return error("expected a key");
        out = in_.substr(start, pos_ - start);
        return true;
    }

    // A key with its dotted parts.
    bool dotted_key(std::vector<std::string>& parts) {
        parts.clear();
        // Spaces around the dots are skipped, and those after the last part too, so the caller
        // looks straight at '=' or ']'. The key a . "b.c" gives two parts, a and b.c, as a dot
        // inside quotes does not split.
        while (true) {
            skip_spaces();
            std::string part;
            if (!simple_key(part)) return false;
            parts.push_back(std::move(part));
            skip_spaces();
            if (peek() != '.') return true;
            ++pos_;
        }
    }

    // Walks `table` to the member `key` for a header, creating it as an
    // implicit table; the newest element of a table array stands for the array.
    TomlNode* enter_for_header(TomlNode& table, const std::string& key) {
        auto& slot = table.members_[key];
        if (!slot) slot = std::make_unique<TomlNode>(Kind::table);
        TomlNode* node = slot.get();
        // After [[a]], the header [a.b] goes into the newest element of a.
        if (node->kind_ == Kind::table_array) node = node->last_table_.get();
        // Tables made by dotted keys may still be passed through. Inline tables are closed once
        // written.
        if (node->kind_ != Kind::table || node->origin_ == Origin::inline_value) return nullptr;
        return node;
    }

    bool header() {
        ++pos_;  // '['
        const bool array = peek() == '[';
        if (array) ++pos_;
        std::vector<std::string> parts;
        if (!dotted_key(parts)) return false;
        if (peek() != ']' || (array && peek(1) != ']')) return error("unclosed table header");
        pos_ += array ? 2 : 1;

        TomlNode* table = root_;
        // Stops before the last part: [a.b.c] walks through a and b, and c is opened below under
        // stricter rules.
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            table = enter_for_header(*table, parts[i]);
            if (table == nullptr) return error("table header through a value");
        }
        auto& slot = table->members_[parts.back()];
        if (array) {
            if (!slot) slot = std::make_unique<TomlNode>(Kind::table_array, Origin::header);
            // An array written as a value, such as a = [], has another kind and cannot be extended
            // by [[a]].
            if (slot->kind_ != Kind::table_array)
                return error("array of tables over another value");
            // Only the newest element is kept. current_ may point into the element destroyed here,
            // so it is set again straight away.
            slot->last_table_ = std::make_unique<TomlNode>(Kind::table, Origin::header);
            current_ = slot->last_table_.get();
            return true;
        }
        // After [a.b], table a is only implicit, so one later [a] may claim it. A second [a] finds
        // the origin already set to header and fails, as does a header for a table built by dotted
        // keys.
        if (!slot)
            slot = std::make_unique<TomlNode>(Kind::table, Origin::header);
        else if (slot->kind_ == Kind::table && slot->origin_ == Origin::implicit)
            slot->origin_ = Origin::header;
        else
            return error("table defined twice");
        current_ = slot.get();
        return true;
    }

    bool key_value(TomlNode& table) {
        std::vector<std::string> parts;
        if (!dotted_key(parts)) return false;
        if (peek() != '=') return error("expected '=' after a key");
        ++pos_;
        skip_spaces();

        TomlNode* target = &table;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            auto& slot = target->members_[parts[i]];
            if (!slot) slot = std::make_unique<TomlNode>(Kind::table, Origin::dotted);
            // A table only named by headers so far may be defined here; one
            // defined by a header or given as a value may not be added to.
            const bool open = slot->origin_ == Origin::dotted || slot->origin_ == Origin::implicit;
            if (slot->kind_ != Kind::table || !open)
                return error("dotted key into a table defined elsewhere");
            // From here on header() refuses to open this table, because it accepts only implicit
            // ones.
            slot->origin_ = Origin::dotted;
            target = slot.get();
        }
        auto& slot = target->members_[parts.back()];
        if (slot) return error("key defined twice");
        // The value is built apart from the tree and attached once complete. Nothing is added to
        // target's members in the meantime, so slot still refers to the right entry.
        auto value = std::make_unique<TomlNode>(Kind::other);
        if (!parse_value(*value)) return false;
        slot = std::move(value);
        return true;
    }

    bool parse_value(TomlNode& out) {
        switch (peek()) {
            case '"':
                out.kind_ = Kind::string;
                // Three quotes have to be tested first, or they would read as an empty string
                // followed by a stray quote.
                return starts_with("\"\"\"") ? multi_line_basic_string(out.text_)
                                             : basic_string(out.text_);
            case '\'':
                out.kind_ = Kind::string;
                return starts_with("'''") ? multi_line_literal_string(out.text_)
                                          : literal_string(out.text_);
            case '[':
                out.kind_ = Kind::array;
                return nested([&] { return array(); });
            case '{':
                out.kind_ = Kind::table;
                // Closes the table to later headers and dotted keys. Its own body can still be
                // filled, since key_value() checks the tables it walks through and not the one it
                // starts from.
                out.origin_ = Origin::inline_value;
                return nested([&] { return inline_table(out); });
            default:
                // The node stays Kind::other, and the text of the value is not stored.
                return scalar();
        }
    }

    template <class Parse>
    bool nested(Parse&& parse) {
        // Counts the arrays and inline tables open at this moment, not their total: 64 inside one
        // another are accepted and the next one fails.
        if (nesting_ == kMaxNesting) return error("values nested too deeply");
        ++nesting_;
        const bool ok = parse();
        --nesting_;
        return ok;
    }

    // Spaces, line breaks and comments between the elements of an array.
    bool array_space() {
        while (true) {
            skip_spaces();
            if (peek() == '#') {
                if (!comment()) return false;
            } else if (!newline()) {
                return true;
            }
        }
    }

    bool array() {
        ++pos_;  // '['
        while (true) {
            if (!array_space()) return false;
            if (peek() == ']') break;
            // Elements are parsed only to check them and are dropped at the end of each round.
            TomlNode element(Kind::other);
            if (!parse_value(element)) return false;
            if (!array_space()) return false;
            if (peek() == ',') {
                // The loop looks for ']' again after a comma, so "[1, 2,]" is accepted. "[,]"
                // fails because parse_value() finds no value.
                ++pos_;
            } else if (peek() != ']') {
                return error("expected ',' or ']' in an array");
            }
        }
        ++pos_;
        return true;
    }

    bool inline_table(TomlNode& table) {
        ++pos_;  // '{'
        skip_spaces();
        if (peek() == '}') {
            ++pos_;
            return true;
        }
        while (true) {
            if (!key_value(table)) return false;
            skip_spaces();
            if (peek() == '}') {
                ++pos_;
                return true;
            }
            if (peek() != ',') return error("expected ',' or '}' in an inline table");
            // A key must follow the comma, so "{a = 1,}" is refused, and so is a line break
            // between entries, since only spaces and tabs are skipped.
            ++pos_;
        }
    }

    bool scalar() {
        const auto start = pos_;
        while (is_scalar_char(peek())) ++pos_;
        // A date and a time may be separated by one space.
        if (is_date(in_.substr(start, pos_ - start)) && peek() == ' ' && is_digit(peek(1))) {
            // "1979-05-27 07:32:00" is taken as one value. In "1979-05-27 # note" no digit follows
            // the space, so the value ends with the date.
            ++pos_;
            while (is_scalar_char(peek())) ++pos_;
        }
        if (pos_ == start) return error("expected a value");
        if (!is_scalar(in_.substr(start, pos_ - start))) return error("malformed value");
        return true;
    }

    // The characters of one escape after its backslash.
    bool escape(std::string& out) {
        const int c = peek();
        // When the text ends right after the backslash this steps one past the end; the default
        // case then reports the error and nothing more is read.
        ++pos_;
        switch (c) {
            case 'b':
                out += '\b';
                return true;
            case 't':
                out += '\t';
                return true;
            case 'n':
                out += '\n';
                return true;
            case 'f':
                out += '\f';
                return true;
            case 'r':
                out += '\r';
                return true;
            case '"':
                out += '"';
                return true;
            case '\\':
                out += '\\';
                return true;
            case 'u':
            case 'U': {
                const std::size_t count = c == 'u' ? 4 : 8;
                std::uint32_t code = 0;
                for (std::size_t i = 0; i < count; ++i) {
                    const int h = peek();
                    if (!is_hex_digit(h)) return error("malformed \\u escape");
                    code = code * 16 + static_cast<std::uint32_t>(
                                           is_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
                    ++pos_;
                }
                // Rejects values above the Unicode range and the surrogates, which have no valid
                // UTF-8 form.
                if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                    return error("escape of a value that is not a Unicode character");
                platform::append_utf8(out, code);
                return true;
            }
            default:
                return error("unknown escape in a string");
        }
    }

    bool basic_string(std::string& out) {
        ++pos_;  // '"'
        while (true) {
            const int c = peek();
            if (c == '"') break;
            if (c == -1 || c == '\n' || c == '\r') return error("unterminated string");
            if (is_control(c)) return error("control character in a string");
            ++pos_;
            if (c == '\\') {
                // The character after the backslash is consumed here, so an escaped quote does not
                // end the string.
                if (!escape(out)) return false;
            } else {
                out += static_cast<char>(c);
            }
        }
        ++pos_;
        return true;
    }

    bool literal_string(std::string& out) {
        ++pos_;  // '\''
        const auto start = pos_;
        while (peek() != '\'') {
            const int c = peek();
            if (c == -1 || c == '\n' || c == '\r') return error("unterminated string");
            if (is_control(c)) return error("control character in a string");
            ++pos_;
        }
        // Nothing is escaped in this form, so the text is copied as one slice, backslashes
        // included.
        out = in_.substr(start, pos_ - start);
        ++pos_;
        return true;
    }

    // After the body of a multi-line string: up to two quotes of the closing
    // run belong to the text.
    bool close_multi_line(char quote, std::string& out) {
        std::size_t run = 0;
        while (peek() == quote) ++pos_, ++run;
        if (run > 5) return error("too many quotes closing a string");
        // The run is at least 3, because the callers stop only at three quotes, so the subtraction
        // cannot wrap. A closing run of five leaves two quotes in the text.
        out.append(run - 3, quote);
        return true;
    }

    bool multi_line_basic_string(std::string& out) {
        pos_ += 3;
        newline();  // a line break right after the opening quotes is not part of the text
        while (!starts_with("\"\"\"")) {
            const int c = peek();
            if (c == -1) return error("unterminated string");
            // Tried before is_control(), which would reject the line break. Both "\n" and "\r\n"
            // are stored as "\n".
            if (newline()) {
                out += '\n';
                continue;
            }
            if (is_control(c)) return error("control character in a string");
            ++pos_;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            // A backslash ending a line joins it to the next non-blank text.
            std::size_t after = pos_;
            while (after < in_.size() && (in_[after] == ' ' || in_[after] == '\t')) ++after;
            const auto rest = in_.substr(after);
            if (rest.starts_with("\n") || rest.starts_with("\r\n")) {
                // Skips the line break, further blank lines and the next line's indentation.
                // Spaces before the backslash were already stored, so "a \", a line break and "
                // b" give "a b".
                pos_ = after;
                while (true) {
                    skip_spaces();
                    if (!newline()) break;
                }
                continue;
            }
            if (!escape(out)) return false;
        }
        return close_multi_line('"', out);
    }

    bool multi_line_literal_string(std::string& out) {
        pos_ += 3;
        newline();
        while (!starts_with("'''")) {
            const int c = peek();
            if (c == -1) return error("unterminated string");
            if (newline()) {
                out += '\n';
                continue;
            }
            if (is_control(c)) return error("control character in a string");
            out += static_cast<char>(c);
            ++pos_;
        }
        return close_multi_line('\'', out);
    }
};

Expected<TomlNode> read_toml(std::string_view text) {
    // Checked once here, so the parser can copy bytes from 0x80 up without decoding them.
    if (!platform::is_valid_utf8(text)) return fail("the text is not valid UTF-8");
    return TomlParser(text).run();
}

}  // namespace kestrin::config::detail
