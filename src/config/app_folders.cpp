#include "config/app_folders.h"

#include <string_view>

#include "platform/env.h"
#include "platform/paths.h"

namespace kestrin::config::detail {
namespace {

constexpr std::string_view kFolderName = "dunmere";

std::optional<std::filesystem::path> app_data() {
    const auto value = platform::read_env("APPDATA");
    if (!value) return std::nullopt;
    return platform::path_from_utf8(*value);
}

#ifndef _WIN32
// An XDG base directory: the variable when it names an absolute path (the XDG
// rules say a relative one is to be ignored), else HOME joined with the fallback.
std::optional<std::filesystem::path> xdg_base(std::string_view variable,
                                              std::string_view home_relative) {
    if (const auto value = platform::read_env_non_blank(variable)) {
        auto path = platform::path_from_utf8(*value);
        if (path.is_absolute()) return path;
    }
    const auto home = platform::read_env_non_blank("HOME");
    if (!home) return std::nullopt;
    return platform::path_from_utf8(*home) / platform::path_from_utf8(home_relative);
}
#endif

std::optional<std::filesystem::path> own_folder(std::string_view xdg_variable,
                                                std::string_view home_relative) {
    if (auto base = app_data()) return *base / kFolderName;
#ifdef _WIN32
    (void)xdg_variable;
    (void)home_relative;
    return std::nullopt;
#else
    if (auto base = xdg_base(xdg_variable, home_relative)) return *base / kFolderName;
    return std::nullopt;
#endif
}

}  // namespace

std::optional<std::filesystem::path> config_folder() {
    return own_folder("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> data_folder() {
    return own_folder("XDG_DATA_HOME", ".local/share");
}

}  // namespace kestrin::config::detail
