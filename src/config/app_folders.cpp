/*
 * Builds the launcher's configuration and download paths by appending one fixed name to the user
 * folder the platform reports for each kind.
 */
#include "config/app_folders.h"

#include <string_view>

#include "platform/user_folders.h"

namespace kestrin::config::detail {
namespace {

constexpr std::string_view FOLDER_NAME = "dunmere";

std::optional<std::filesystem::path> own_folder(platform::UserFolder kind) {
    // Only composes the path; the folder is neither created nor checked here.
    if (auto base = platform::user_folder(kind)) return *base / FOLDER_NAME;
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> config_folder() {
    return own_folder(platform::UserFolder::Config);
}

std::optional<std::filesystem::path> data_folder() {
    return own_folder(platform::UserFolder::Data);
}

}  // namespace kestrin::config::detail
