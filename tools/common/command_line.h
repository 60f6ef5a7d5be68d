#pragma once
// A small command-line reader for the operator tools: long options only
// ("--name value" or "--name=value"), flags, repeatable options and
// positional arguments; "--" ends the options.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace kestrin::tools {

struct OptionDef {
    std::string name;  // without the leading "--"
    bool takes_value = true;
    bool repeatable = false;
};

class ParsedArgs {
  public:
    bool has(std::string_view name) const { return values_.contains(std::string(name)); }
    std::optional<std::string> value(std::string_view name) const;
    const std::vector<std::string>& values(std::string_view name) const;
    const std::vector<std::string>& positionals() const { return positionals_; }

  private:
    friend Expected<ParsedArgs> parse_args(const std::vector<std::string>&,
                                           const std::vector<OptionDef>&);
    std::map<std::string, std::vector<std::string>> values_;
    std::vector<std::string> positionals_;
};

// "--help" is always accepted as a flag.
Expected<ParsedArgs> parse_args(const std::vector<std::string>& args,
                                const std::vector<OptionDef>& definitions);

// Splits "KEY=VALUE" at the first '='; fails when there is none or KEY is empty.
Expected<std::pair<std::string, std::string>> split_assignment(std::string_view option,
                                                               const std::string& text);

// A whole non-negative number that fits `max`.
Expected<unsigned long> parse_count(std::string_view option, const std::string& text,
                                    unsigned long max);

}  // namespace kestrin::tools
