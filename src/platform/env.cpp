#include "platform/env.h"

#include <cstdlib>

#include "platform/unicode.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kestrin::platform {

std::optional<std::string> read_env(std::string_view name) {
#ifdef _WIN32
    const auto wide_name = utf8_to_utf16(name);
    if (!wide_name) return std::nullopt;
    const auto* w = reinterpret_cast<const wchar_t*>(wide_name->c_str());
    SetLastError(ERROR_SUCCESS);
    DWORD size = GetEnvironmentVariableW(w, nullptr, 0);
    if (size == 0) {
        // Zero with no error is a variable set to the empty string.
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::u16string value(size, u'\0');
    SetLastError(ERROR_SUCCESS);
    DWORD written = GetEnvironmentVariableW(w, reinterpret_cast<wchar_t*>(value.data()), size);
    if (written == 0) {
        // An empty variable asks for one character (its terminator) above and
        // reads as zero characters here, without an error.
        if (GetLastError() == ERROR_SUCCESS) return std::string();
        return std::nullopt;  // removed in between
    }
    if (written >= size) return std::nullopt;  // changed under us
    value.resize(written);
    return utf16_to_utf8(value);
#else
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
#endif
}

std::optional<std::string> read_env_non_blank(std::string_view name) {
    auto value = read_env(name);
    if (!value || is_blank(*value)) return std::nullopt;
    return value;
}

}  // namespace kestrin::platform
