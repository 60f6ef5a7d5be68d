/*
 * Turns version text into digit strings and identifier lists, and orders two versions so parsed.
 * Parsing cuts from the back: first the build part, then the pre-release, until three dotted
 * numbers must remain. The comparison counts on what parsing has checked, above all that numbers
 * carry no leading zeros, and so never converts a number to an integer that could overflow.
 */
#include "update/semver.h"

#include <algorithm>

namespace kestrin::update {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

bool is_numeric_without_leading_zero(std::string_view text) {
    return is_numeric(text) && (text.size() == 1 || text.front() != '0');
}

// An empty part refuses the whole text, so "", "a..b" and "a." all give nothing; after a trailing
// dot the loop runs once more on the empty rest.
std::optional<std::vector<std::string>> split_identifiers(std::string_view text) {
    std::vector<std::string> parts;
    for (;;) {
        const auto dot = text.find('.');
        const auto part = text.substr(0, dot);
        if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return {};
        parts.emplace_back(part);
        if (dot == std::string_view::npos) return parts;
        text.remove_prefix(dot + 1);
    }
}

// Without leading zeros the longer number is the larger: "10" beats "9" by length, where plain
// text order would put it first. At equal length, text order is numeric order.
std::strong_ordering compare_numeric(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool a_numeric = is_numeric(a);
    const bool b_numeric = is_numeric(b);
    if (a_numeric && b_numeric) return compare_numeric(a, b);
    // A numeric identifier sorts below one with letters or hyphens, so 1.0.0-1 comes before
    // 1.0.0-alpha.
    if (a_numeric != b_numeric) {
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.compare(b) <=> 0;  // ASCII order
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer version;
    // The '+' must be cut before looking for '-', since build identifiers may hold hyphens:
    // 1.0.0+a-b has no pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        auto build = split_identifiers(text.substr(plus + 1));
        if (!build) return {};
        version.build = std::move(*build);
        text = text.substr(0, plus);
    }
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        auto prerelease = split_identifiers(text.substr(dash + 1));
        if (!prerelease) return {};
        // Build identifiers skip this check: 1.0.0+007 parses, 1.0.0-007 does not.
        for (const auto& identifier : *prerelease) {
            if (is_numeric(identifier) && !is_numeric_without_leading_zero(identifier)) return {};
        }
        version.prerelease = std::move(*prerelease);
        text = text.substr(0, dash);
    }
    auto core = split_identifiers(text);
    if (!core || core->size() != 3) return {};
    for (const auto& number : *core) {
        if (!is_numeric_without_leading_zero(number)) return {};
    }
    version.major = (*core)[0];
    version.minor = (*core)[1];
    version.patch = (*core)[2];
    return version;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
    for (const auto& [x, y] : {std::pair{&a.major, &b.major}, std::pair{&a.minor, &b.minor},
                               std::pair{&a.patch, &b.patch}}) {
        if (const auto order = compare_numeric(*x, *y); order != 0) return order;
    }
    if (a.prerelease.empty() || b.prerelease.empty()) {
        // A release outranks any of its pre-releases.
        return b.prerelease.size() == a.prerelease.size() ? std::strong_ordering::equal
               : a.prerelease.empty()                     ? std::strong_ordering::greater
                                                          : std::strong_ordering::less;
    }
    const auto common = std::min(a.prerelease.size(), b.prerelease.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (const auto order = compare_identifier(a.prerelease[i], b.prerelease[i]); order != 0) {
            return order;
        }
    }
    // With all shared identifiers equal, the longer list ranks higher: alpha comes before alpha.1.
    return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace kestrin::update
