#pragma once
// Resolved settings and the folders derived from the download root.
// Precedence: environment variable, then session.toml, then the built-in
// default. Every accessor reads the file and the environment again.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::config {

// The variable if set, valid Unicode and not blank; else the file value if not
// blank; else the default. Values are returned untrimmed.
std::string resolve_endpoint(std::string_view variable, std::string_view file_value,
                             std::string_view fallback);

std::string sync_url();
std::string releases_host();
std::string auth_url();
// The game server and database the game is started with.
std::string server_url();
std::string database_name();

// "en_US" or "es_ES": the file's language when it is exactly one of them, else the default.
// The game's language only: the launcher's own texts do not follow it.
std::string language();

// The language of the launcher's own texts: "en_US" when KESTRIN_UI_LANGUAGE
// is exactly that, else "es_ES" (unset, "es_ES" or anything else). No file key.
std::string window_language();

// The file's download_dir when not blank; else APPDATA/dunmere; else, where
// APPDATA is not set, the platform's own data folder; else nothing.
std::optional<std::filesystem::path> install_root();

// DUNMERE_CLIENT_DIR when set (even empty); else install_root()/client; else nothing.
std::optional<std::filesystem::path> client_install_dir();

// The game's executable: GAME_EXECUTABLE when set (even empty); else the one
// client.toml in client_install_dir() records; else nothing.
std::optional<std::filesystem::path> game_executable();

// Whether GAME_EXECUTABLE names the game program instead of the installed client.
bool game_executable_overridden();

// The install root as display text, or the empty string.
std::string download_dir_display();

}  // namespace kestrin::config
