/*
 * Turns an argument list into named option values and positionals, and reads two kinds of value
 * text. parse_args checks each option against the caller's definitions and fills a ParsedArgs; the
 * caller then asks that object for values and passes their text to split_assignment or
 * parse_count. Bad input comes back as a failed Expected with a message naming the option.
 */
#include "command_line.h"

#include <algorithm>
#include <charconv>

namespace kestrin::tools {

// The last value given wins. A flag has an entry without values, so it yields nullopt here just
// like an absent option; has() tells the two apart.
std::optional<std::string> ParsedArgs::value(std::string_view name) const {
    const auto found = values_.find(std::string(name));
    if (found == values_.end() || found->second.empty()) return std::nullopt;
    return found->second.back();
}

const std::vector<std::string>& ParsedArgs::values(std::string_view name) const {
    // Static, because the function returns a reference that must outlive the call.
    static const std::vector<std::string> kNone;
    const auto found = values_.find(std::string(name));
    return found == values_.end() ? kNone : found->second;
}

Expected<ParsedArgs> parse_args(const std::vector<std::string>& args,
                                const std::vector<OptionDef>& definitions) {
    ParsedArgs parsed;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options_ended || !arg.starts_with("--")) {
            parsed.positionals_.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        // For "--port=80" equals is 6, so the name is the 4 characters from index 2, "port".
        const std::size_t equals = arg.find('=');
        const std::string name =
            arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        if (name == "help") {
            // Indexing alone creates an empty entry, which is enough for has("help"). Parsing goes
            // on, so a later bad option still fails.
            parsed.values_["help"];
            continue;
        }
        const auto definition = std::ranges::find(definitions, name, &OptionDef::name);
        if (definition == definitions.end()) return fail("unknown option --" + name);
        // Must come before the indexing below, which creates the entry this test looks for.
        if (!definition->repeatable && parsed.values_.contains(name)) {
            return fail("--" + name + " is given more than once");
        }
        auto& slot = parsed.values_[name];
        if (!definition->takes_value) {
            if (equals != std::string::npos) return fail("--" + name + " takes no value");
            continue;
        }
        if (equals != std::string::npos) {
            slot.push_back(arg.substr(equals + 1));
        } else if (i + 1 < args.size()) {
            // The next argument is taken whatever it looks like, even "--" or one that starts with
            // dashes, and the loop then skips it.
            slot.push_back(args[++i]);
        } else {
            return fail("--" + name + " needs a value");
        }
    }
    return parsed;
}

Expected<std::pair<std::string, std::string>> split_assignment(std::string_view option,
                                                               const std::string& text) {
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
        return fail("--" + std::string(option) + " wants KEY=VALUE, got '" + text + "'");
    }
    // "a=b=c" gives "a" and "b=c"; "a=" gives an empty value.
    return std::pair{text.substr(0, equals), text.substr(equals + 1)};
}

Expected<unsigned long> parse_count(std::string_view option, const std::string& text,
                                    unsigned long max) {
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit, so "12x" is caught by the end test; a sign, a
    // leading space or an overflow gives no valid result.
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || value > max) {
        return fail("--" + std::string(option) + " wants a whole number from 0 to " +
                    std::to_string(max) + ", got '" + text + "'");
    }
    return value;
}

}  // namespace kestrin::tools
