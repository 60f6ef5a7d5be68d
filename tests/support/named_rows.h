#pragma once
// Case tables as parameterised tests whose rows have names, so a failure (and
// --gtest_filter) names the row: INSTANTIATE_TEST_SUITE_P(Rows, Suite,
// ::testing::ValuesIn(rows), kestrin::testing::RowName{}) for a row type with
// a `name` member.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kestrin::testing {

// "blank KESTRIN_CONFIG" -> "blank_KESTRIN_CONFIG": GoogleTest accepts only
// letters, digits and '_' in a test name.
inline std::string row_name(std::string_view name) {
    std::string out;
    for (const char c : name) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        out += plain ? c : '_';
    }
    return out;
}

struct RowName {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
        return row_name(info.param.name);
    }
};

}  // namespace kestrin::testing
