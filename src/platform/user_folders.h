#pragma once
// The folders the system gives each user for programs' files.

#include <filesystem>
#include <optional>

namespace kestrin::platform {

enum class UserFolder {
    Config,  // where programs keep this user's configuration
    Data,    // where programs keep this user's data and downloads
};

// The base folder of that kind: APPDATA wherever it is set (an empty APPDATA
// gives the empty, relative path). Without APPDATA, Windows has none; other
// systems use the XDG base directories, ${XDG_CONFIG_HOME:-~/.config} and
// ${XDG_DATA_HOME:-~/.local/share}, where a variable counts only when it
// names an absolute path; without HOME there is none.
std::optional<std::filesystem::path> user_folder(UserFolder kind);

}  // namespace kestrin::platform
