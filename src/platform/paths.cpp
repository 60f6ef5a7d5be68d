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
    return utf16_to_utf8_lossy(
        std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()));
#else
    return to_valid_utf8(path.native());
#endif
}

std::string file_name_text(const std::filesystem::path& path) {
#ifdef _WIN32
    const std::filesystem::path name = path.filename();  // keep it alive while reading it
    const std::wstring& native = name.native();
    return utf16_to_utf8(
               std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()))
        .value_or(std::string());
#else
    std::string name = path.filename().native();
    return is_valid_utf8(name) ? name : std::string();
#endif
}

// The standard library of some Windows toolchains (GCC 12's among them) sees no
// root name in \\server\share, so it calls network paths relative and joins
// them onto the base folder. Windows paths are therefore taken apart here.
#ifdef _WIN32
namespace {

bool is_separator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// The length of the root name: "C:", or "\\server" of \\server\share (and
// "\\?" or "\\." of device paths), as Windows' own library splits them.
std::size_t root_name_length(std::wstring_view path) {
    if (path.size() >= 2 && path[1] == L':' &&
        ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'))) {
        return 2;
    }
    if (path.size() >= 3 && is_separator(path[0]) && is_separator(path[1]) &&
        !is_separator(path[2])) {
        std::size_t end = 2;
        while (end < path.size() && !is_separator(path[end])) ++end;
        return end;
    }
    return 0;
}

bool has_root_directory(std::wstring_view path) {
    const std::size_t root = root_name_length(path);
    return root < path.size() && is_separator(path[root]);
}

bool absolute(std::wstring_view path) {
    return root_name_length(path) > 0 && has_root_directory(path);
}

}  // namespace

bool is_absolute_path(const std::filesystem::path& path) {
    return absolute(path.native());
}

std::filesystem::path join_path(const std::filesystem::path& base,
                                const std::filesystem::path& tail) {
    const std::wstring_view b = base.native();
    const std::wstring_view t = tail.native();
    const std::wstring_view base_root = b.substr(0, root_name_length(b));
    const std::wstring_view tail_root = t.substr(0, root_name_length(t));
    if (absolute(t) || (!tail_root.empty() && tail_root != base_root)) return tail;

    std::wstring joined;
    if (has_root_directory(t)) {
        joined = base_root;  // \x on the base's drive
    } else {
        joined = b;
        const bool has_file_name = b.size() > base_root.size() && !is_separator(b.back());
        if (has_file_name || (!has_root_directory(b) && absolute(b))) joined += L'\\';
    }
    joined += t.substr(tail_root.size());
    return std::filesystem::path(std::move(joined));
}
#else
bool is_absolute_path(const std::filesystem::path& path) {
    return path.is_absolute();
}

std::filesystem::path join_path(const std::filesystem::path& base,
                                const std::filesystem::path& tail) {
    return base / tail;
}
#endif

}  // namespace kestrin::platform
