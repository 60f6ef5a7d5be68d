#pragma once
// Semantic Versioning 2.0.0: parsing and precedence.

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::update {

struct SemVer {
    // Numeric parts are kept as digit strings (no leading zeros), so any
    // length compares correctly.
    std::string major;
    std::string minor;
    std::string patch;
    std::vector<std::string> prerelease;
    std::vector<std::string> build;  // ignored by precedence
};

// Nothing when the text is not a valid version (no "v" prefix, no padding).
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: build metadata is ignored, a pre-release sorts before its release.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace kestrin::update
