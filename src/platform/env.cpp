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
    // The size asked for includes the terminator, so a variable set to the
    // empty string asks for 1 and then reads 0 characters. Another thread may
    // change the variable between the calls: ask again a few times.
    std::u16string value;
    for (int attempt = 0; attempt < 4; ++attempt) {
        SetLastError(ERROR_SUCCESS);
        const DWORD size = GetEnvironmentVariableW(w, nullptr, 0);
        if (size == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        value.assign(size, u'\0');
        SetLastError(ERROR_SUCCESS);
        const DWORD written =
            GetEnvironmentVariableW(w, reinterpret_cast<wchar_t*>(value.data()), size);
        if (written < size) {
            if (written == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            value.resize(written);
            return utf16_to_utf8(value);
        }
    }
    return std::nullopt;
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
