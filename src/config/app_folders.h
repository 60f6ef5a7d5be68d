#pragma once
// The launcher's own folder for its configuration and for its downloads.
// APPDATA/dunmere wherever APPDATA is set (an empty APPDATA gives the relative
// "dunmere"). Without APPDATA, Windows has no folder; other systems use the XDG
// base directories: ${XDG_CONFIG_HOME:-~/.config}/dunmere for the configuration
// and ${XDG_DATA_HOME:-~/.local/share}/dunmere for downloads.

#include <filesystem>
#include <optional>

namespace kestrin::config::detail {

std::optional<std::filesystem::path> config_folder();
std::optional<std::filesystem::path> data_folder();

}  // namespace kestrin::config::detail
