#include "platform/paths.h"

#include "platform/unicode.h"

namespace kestrin::platform {

std::filesystem::path path_from_utf8(std::string_view utf8) {
#ifdef _WIN32
    const std::u16string wide = *utf8_to_utf16(to_valid_utf8(utf8));
    return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
#else
    return std::filesystem::path(std::string(utf8));
#endif
}

std::string path_display(const std::filesystem::path& path) {
#ifdef _WIN32
    const std::wstring& native = path.native();
    return utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()));
#else
    return to_valid_utf8(path.native());
#endif
}

std::string file_name_text(const std::filesystem::path& path) {
#ifdef _WIN32
    const std::filesystem::path name = path.filename();  // keep it alive while reading it
    const std::wstring& native = name.native();
    return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()))
        .value_or(std::string());
#else
    std::string name = path.filename().native();
    return is_valid_utf8(name) ? name : std::string();
#endif
}

}  // namespace kestrin::platform
