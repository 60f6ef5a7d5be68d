#include "platform/error.h"

#include <cerrno>

#ifdef _WIN32
#include <windows.h>

#include <memory>

#include "platform/unicode.h"
#endif

namespace kestrin {
namespace {

#ifdef _WIN32
struct LocalFreer {
    void operator()(wchar_t* buffer) const { LocalFree(buffer); }
};

// The system's own text in the user's language, as UTF-8. The C++ runtime's
// message for Windows codes comes in the ANSI code page (not UTF-8 on a
// Spanish system) and gives up on texts with inserts such as "%1".
std::string windows_error_text(int code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const std::unique_ptr<wchar_t, LocalFreer> owned(buffer);
    if (length == 0) return "Windows error " + std::to_string(code);
    return platform::utf16_to_utf8_lossy(
        std::u16string_view(reinterpret_cast<const char16_t*>(buffer), length));
}
#endif

}  // namespace

std::string system_error_text(const std::error_code& error) {
#ifdef _WIN32
    std::string text = error.category() == std::system_category()
                           ? windows_error_text(error.value())
                           : error.message();
#else
    std::string text = error.message();
#endif
    // Windows messages end with ".\r\n"; keep messages on one line.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

std::string last_system_error_text() {
#ifdef _WIN32
    return system_error_text(
        std::error_code(static_cast<int>(GetLastError()), std::system_category()));
#else
    return system_error_text(std::error_code(errno, std::generic_category()));
#endif
}

}  // namespace kestrin
