#include "platform/paths.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrin::platform {
namespace {

TEST(Paths, AbsoluteByThePlatformsRule) {
    struct Case {
        const char* path;
        bool absolute;
    };
    const std::vector<Case> cases = {
        {"", false},
        {"games", false},
        {"./games", false},
#ifdef _WIN32
        {"C:\\Games", true},
        {"c:/Games", true},
        {"C:\\", true},
        {"\\\\server\\share\\x", true},
        {"//server/share", true},
        {"\\\\?\\C:\\Games", true},
        {"\\\\.\\pipe\\x", true},
        {"C:Games", false},
        {"C:", false},
        {"\\Games", false},
        {"/Games", false},
        {"\\\\server", false},  // no share
        {"1:\\Games", false},
#else
        {"/games", true},
        {"/", true},
        {"//server/share", true},
        {"C:\\Games", false},
#endif
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_absolute_path(path_from_utf8(c.path)), c.absolute) << c.path;
    }
}

TEST(Paths, JoinByThePlatformsRule) {
    struct Case {
        const char* base;
        const char* tail;
        const char* joined;
    };
    const std::vector<Case> cases = {
#ifdef _WIN32
        {"C:\\Games\\client", "Kestrin.exe", "C:\\Games\\client\\Kestrin.exe"},
        {"C:\\Games\\client\\", "bin\\Kestrin.exe", "C:\\Games\\client\\bin\\Kestrin.exe"},
        {"C:\\Games\\client", "D:\\Kestrin.exe", "D:\\Kestrin.exe"},
        {"C:\\Games\\client", "\\\\server\\share\\Kestrin.exe", "\\\\server\\share\\Kestrin.exe"},
        {"\\\\server\\share\\client", "Kestrin.exe", "\\\\server\\share\\client\\Kestrin.exe"},
        {"C:\\Games\\client", "\\Kestrin.exe", "C:\\Kestrin.exe"},
        {"C:\\Games\\client", "D:Kestrin.exe", "D:Kestrin.exe"},
        {"C:", "Kestrin.exe", "C:Kestrin.exe"},
        {"", "dunmere", "dunmere"},
        {"dunmere", "client", "dunmere\\client"},
#else
        {"/games/client", "kestrin", "/games/client/kestrin"},
        {"/games/client/", "bin/kestrin", "/games/client/bin/kestrin"},
        {"/games/client", "/opt/kestrin", "/opt/kestrin"},
        {"", "dunmere", "dunmere"},
#endif
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_display(join_path(path_from_utf8(c.base), path_from_utf8(c.tail))), c.joined)
            << c.base << " + " << c.tail;
    }
}

}  // namespace
}  // namespace kestrin::platform
