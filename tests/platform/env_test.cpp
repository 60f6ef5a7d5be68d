#include "platform/env.h"

#include <gtest/gtest.h>

#include "test_support.h"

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
#endif

}  // namespace
}  // namespace kestrin::platform
