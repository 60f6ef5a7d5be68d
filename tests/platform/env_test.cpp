#include "platform/env.h"

#include <gtest/gtest.h>

#include "test_support.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kestrin::platform {
namespace {

TEST(Env, ReadsSetUnsetEmptyAndBlank) {
    testing::ScopedEnv env;
    env.unset("KESTRIN_TEST_VAR");
    EXPECT_EQ(read_env("KESTRIN_TEST_VAR"), std::nullopt);

    env.set("KESTRIN_TEST_VAR", "");
    EXPECT_EQ(read_env("KESTRIN_TEST_VAR"), std::string());
    EXPECT_EQ(read_env_non_blank("KESTRIN_TEST_VAR"), std::nullopt);

    env.set("KESTRIN_TEST_VAR", " \xC2\xA0 ");
    EXPECT_EQ(read_env_non_blank("KESTRIN_TEST_VAR"), std::nullopt);

    env.set("KESTRIN_TEST_VAR", " value ");
    EXPECT_EQ(read_env_non_blank("KESTRIN_TEST_VAR"), " value ");
}

#ifndef _WIN32
TEST(Env, InvalidUtf8CountsAsUnset) {
    testing::ScopedEnv env;
    env.set("KESTRIN_TEST_VAR", "bad\xFF");
    EXPECT_EQ(read_env("KESTRIN_TEST_VAR"), std::nullopt);
}
#else
// Values set through the wide-character API, as Windows holds them: characters
// outside any ANSI code page, surrogate pairs, long values, and UTF-16 that is
// not valid (a lone surrogate), which must count as not set.
TEST(Env, ReadsWindowsValuesThroughTheWideApi) {
    struct Case {
        std::wstring value;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {L"C:\\Users\\\u00D1and\u00FA \u2014 \u4E2D", "C:\\Users\\\u00D1and\u00FA \u2014 \u4E2D"},
        {L"pad \U0001F3AE", "pad \U0001F3AE"},
        {std::wstring(20000, L'x'), std::string(20000, 'x')},
        {std::wstring{L'a', wchar_t(0xD800), L'b'}, std::nullopt},
        {std::wstring{wchar_t(0xDC00)}, std::nullopt},
        {std::wstring{L'a', wchar_t(0xDBFF)}, std::nullopt},
    };
    testing::ScopedEnv env;
    env.unset("KESTRIN_TEST_VAR");  // restored when the test ends
    for (const auto& c : cases) {
        ASSERT_TRUE(SetEnvironmentVariableW(L"KESTRIN_TEST_VAR", c.value.c_str()));
        EXPECT_EQ(read_env("KESTRIN_TEST_VAR"), c.expected) << c.value.size() << " units";
        if (!c.expected) {
            EXPECT_EQ(read_env_non_blank("KESTRIN_TEST_VAR"), std::nullopt);
        }
    }
}
#endif

}  // namespace
}  // namespace kestrin::platform
