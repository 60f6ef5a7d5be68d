#pragma once
// Regular-expression matchers that mean the same on every system.
// GoogleTest's own ContainsRegex and MatchesRegex use POSIX expressions on
// Linux but a small subset on Windows (no brackets, counts or alternation);
// these use std::regex's ECMAScript grammar everywhere.

#include <gmock/gmock.h>

#include <regex>
#include <string>

namespace kestrin::testing {

MATCHER_P(ContainsPattern, pattern, "contains a match of /" + std::string(pattern) + "/") {
    return std::regex_search(std::string(arg), std::regex(std::string(pattern)));
}

MATCHER_P(MatchesPattern, pattern, "matches /" + std::string(pattern) + "/ whole") {
    return std::regex_match(std::string(arg), std::regex(std::string(pattern)));
}

}  // namespace kestrin::testing
