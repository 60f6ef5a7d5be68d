#include "platform/error.h"

#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kestrin {

std::string system_error_text(const std::error_code& error) {
    std::string text = error.message();
    // Windows messages end with ".\r\n"; keep messages on one line.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

std::string last_system_error_text() {
#ifdef _WIN32
    return system_error_text(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
#else
    return system_error_text(std::error_code(errno, std::generic_category()));
#endif
}

}  // namespace kestrin
