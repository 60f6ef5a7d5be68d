#include "platform/user_folders.h"

#include <string_view>

#include "platform/env.h"
#include "platform/paths.h"

namespace kestrin::platform {
namespace {

#ifndef _WIN32
// An XDG base directory: the variable when it names an absolute path (the XDG
// rules say a relative one is to be ignored), else HOME joined with the fallback.
std::optional<std::filesystem::path> xdg_base(std::string_view variable,
                                              std::string_view home_relative) {
    if (const auto value = read_env_non_blank(variable)) {
        auto path = path_from_utf8(*value);
        if (path.is_absolute()) return path;
    }
    const auto home = read_env_non_blank("HOME");
    if (!home) return std::nullopt;
    return path_from_utf8(*home) / path_from_utf8(home_relative);
}
#endif

}  // namespace

std::optional<std::filesystem::path> user_folder(UserFolder kind) {
    if (const auto app_data = read_env("APPDATA")) return path_from_utf8(*app_data);
#ifdef _WIN32
    (void)kind;
    return std::nullopt;
#else
    return kind == UserFolder::Config ? xdg_base("XDG_CONFIG_HOME", ".config")
                                      : xdg_base("XDG_DATA_HOME", ".local/share");
#endif
}

}  // namespace kestrin::platform
