#include "platform/error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/unicode.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kestrin {
namespace {

void expect_one_clean_line(const std::string& text) {
    EXPECT_FALSE(text.empty());
    EXPECT_TRUE(platform::is_valid_utf8(text)) << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text.back(), ' ') << text;
}

TEST(SystemErrorText, IsOneLineOfUtf8) {
    expect_one_clean_line(system_error_text(std::error_code(ENOENT, std::generic_category())));
    expect_one_clean_line(system_error_text(std::error_code(EACCES, std::generic_category())));
}

#ifdef _WIN32
// The Windows tests run under a Spanish user locale, where the system's texts
// have accents; they must arrive as UTF-8, and texts with inserts ("%1") must
// not be lost.
TEST(SystemErrorText, WindowsCodesGiveTheSystemsOwnText) {
    for (const DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
                             ERROR_INVALID_NAME, ERROR_BAD_EXE_FORMAT, ERROR_SHARING_VIOLATION}) {
        const auto text =
            system_error_text(std::error_code(static_cast<int>(code), std::system_category()));
        expect_one_clean_line(text);
        EXPECT_NE(text, "Unknown error code") << code;
    }
    const auto unknown = system_error_text(std::error_code(0x2ABCDEF, std::system_category()));
    EXPECT_NE(unknown.find(std::to_string(0x2ABCDEF)), std::string::npos) << unknown;

    SetLastError(ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(last_system_error_text(),
              system_error_text(std::error_code(ERROR_PATH_NOT_FOUND, std::system_category())));
}
#endif

}  // namespace
}  // namespace kestrin
