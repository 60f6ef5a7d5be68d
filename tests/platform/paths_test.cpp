/*
 * Checks path classification and joining with two tables of rows, each run through a parameterised
 * GoogleTest suite. The preprocessor picks the Windows or the other rows, because the same text
 * can be absolute on one platform and relative on the other. Inputs go through path_from_utf8
 * before reaching the function under test.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "named_rows.h"

namespace kestrin::platform {
namespace {

struct AbsoluteCase {
    const char* name;
    const char* path;
    bool absolute;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AbsoluteCase; without it, failures would show the row's raw bytes.
void PrintTo(const AbsoluteCase& row, std::ostream* out) {
    *out << row.name;
}

// On Windows a path needs both a root name and a root directory: "C:Games" lacks the second and
// "\Games" the first, so both are relative. Elsewhere a leading slash is enough, and "C:\Games" is
// an ordinary relative name.
const std::vector<AbsoluteCase> ABSOLUTE_CASES = {
    {"empty", "", false},
    {"bare name", "games", false},
    {"dot relative", "./games", false},
#ifdef _WIN32
    {"drive and backslash", "C:\\Games", true},
    {"lower-case drive and slash", "c:/Games", true},
    {"drive root", "C:\\", true},
    {"UNC path", "\\\\server\\share\\x", true},
    {"UNC path with slashes", "//server/share", true},
    {"extended-length path", "\\\\?\\C:\\Games", true},
    {"device path", "\\\\.\\pipe\\x", true},
    {"drive-relative", "C:Games", false},
    {"bare drive", "C:", false},
    {"rooted without a drive", "\\Games", false},
    {"slash-rooted without a drive", "/Games", false},
    {"server without a share", "\\\\server", false},
    {"digit for a drive letter", "1:\\Games", false},
#else
    {"rooted", "/games", true},
    {"root", "/", true},
    {"double slash", "//server/share", true},
    {"Windows drive path", "C:\\Games", false},
#endif
};

class AbsolutePath : public ::testing::TestWithParam<AbsoluteCase> {};

TEST_P(AbsolutePath, FollowsThePlatformsRule) {
    EXPECT_EQ(is_absolute_path(path_from_utf8(GetParam().path)), GetParam().absolute);
}

// GoogleTest accepts only unique names of letters, digits and underscores, so row names with
// spaces cannot serve unchanged.
INSTANTIATE_TEST_SUITE_P(Rows, AbsolutePath, ::testing::ValuesIn(ABSOLUTE_CASES),
                         testing::RowName{});

struct JoinCase {
    const char* name;
    const char* base;
    const char* tail;
    const char* joined;
};

void PrintTo(const JoinCase& row, std::ostream* out) {
    *out << row.name;
}

// A tail with its own root replaces part or all of the base: "\Kestrin.exe" keeps only "C:". A
// bare "C:" gains no separator, since "C:\Kestrin.exe" would mean the drive's root instead of its
// current folder.
const std::vector<JoinCase> JOIN_CASES = {
#ifdef _WIN32
    {"relative tail", "C:\\Games\\client", "Kestrin.exe", "C:\\Games\\client\\Kestrin.exe"},
    {"base with a trailing separator", "C:\\Games\\client\\", "bin\\Kestrin.exe",
     "C:\\Games\\client\\bin\\Kestrin.exe"},
    {"tail on another drive", "C:\\Games\\client", "D:\\Kestrin.exe", "D:\\Kestrin.exe"},
    {"UNC tail", "C:\\Games\\client", "\\\\server\\share\\Kestrin.exe",
     "\\\\server\\share\\Kestrin.exe"},
    {"UNC base", "\\\\server\\share\\client", "Kestrin.exe",
     "\\\\server\\share\\client\\Kestrin.exe"},
    {"rooted tail keeps the drive", "C:\\Games\\client", "\\Kestrin.exe", "C:\\Kestrin.exe"},
    {"drive-relative tail on another drive", "C:\\Games\\client", "D:Kestrin.exe", "D:Kestrin.exe"},
    {"bare drive base", "C:", "Kestrin.exe", "C:Kestrin.exe"},
    {"empty base", "", "dunmere", "dunmere"},
    {"relative base", "dunmere", "client", "dunmere\\client"},
#else
    {"relative tail", "/games/client", "kestrin", "/games/client/kestrin"},
    {"base with a trailing separator", "/games/client/", "bin/kestrin",
     "/games/client/bin/kestrin"},
    {"absolute tail replaces", "/games/client", "/opt/kestrin", "/opt/kestrin"},
    {"empty base", "", "dunmere", "dunmere"},
#endif
};

class JoinPath : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinPath, FollowsThePlatformsRule) {
    const JoinCase& c = GetParam();
    // Comparing text is stricter than comparing paths, which would overlook a doubled separator.
    EXPECT_EQ(path_display(join_path(path_from_utf8(c.base), path_from_utf8(c.tail))), c.joined);
}

INSTANTIATE_TEST_SUITE_P(Rows, JoinPath, ::testing::ValuesIn(JOIN_CASES), testing::RowName{});

}  // namespace
}  // namespace kestrin::platform
