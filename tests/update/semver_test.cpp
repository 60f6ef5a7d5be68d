/*
 * Checks which strings parse_semver takes as versions and how compare_precedence orders them. The
 * ordering test dereferences parsed results unchecked, so its inputs must be ones the parser
 * accepts.
 */
#include "update/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrin::update {
namespace {

TEST(SemVer, AcceptsOnlyWellFormedVersions) {
    // The last entry's major number does not fit in 64 bits, so a version must not be refused for
    // its size.
    for (const char* valid :
         {"0.0.0", "1.2.3", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7",
          "1.0.0-x.7.z.92", "1.0.0-x-y-z.--", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85",
          "1.0.0+21AF26D3----117B344092BD", "99999999999999999999999.0.0"}) {
        EXPECT_TRUE(parse_semver(valid)) << valid;
    }
    // A leading zero is refused in the main numbers and in a numeric pre-release part such as 01,
    // while a lone 0 is valid.
    for (const char* invalid : {"", "1", "1.2", "1.2.3.4", "v1.2.3", " 1.2.3", "1.2.3 ", "01.2.3",
                                "1.02.3", "1.2.03", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+",
                                "1.2.3+a..b", "1.2.3-a_b", "-1.2.3", "1.2.x", "1.2.3-ü"}) {
        EXPECT_FALSE(parse_semver(invalid)) << invalid;
    }
}

TEST(SemVer, PrecedenceFollowsTheStandardsOrder) {
    // Each version ranks strictly below the next.
    const std::vector<std::string> ascending = {
        "1.0.0-alpha",
        "1.0.0-alpha.1",
        "1.0.0-alpha.beta",
        "1.0.0-beta",
        "1.0.0-beta.2",
        "1.0.0-beta.11",
        "1.0.0-rc.1",
        "1.0.0",
        "1.9.0",
        "1.10.0",
        "2.0.0",
        "2.1.0",
        "2.1.1",
        "99999999999999999999.0.0",
    };
    // Neighbours are compared in both directions. Comparing numbers as text would fail here, since
    // "10" sorts before "9" and "11" before "2".
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        const auto lower = *parse_semver(ascending[i]);
        const auto higher = *parse_semver(ascending[i + 1]);
        EXPECT_TRUE(compare_precedence(lower, higher) < 0)
            << ascending[i] << " < " << ascending[i + 1];
        EXPECT_TRUE(compare_precedence(higher, lower) > 0)
            << ascending[i + 1] << " > " << ascending[i];
    }
    // Build metadata after the plus sign takes no part in precedence.
    EXPECT_TRUE(compare_precedence(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")) == 0);
    EXPECT_TRUE(compare_precedence(*parse_semver("1.0.0-rc.1+a"), *parse_semver("1.0.0-rc.1")) ==
                0);
}

}  // namespace
}  // namespace kestrin::update
