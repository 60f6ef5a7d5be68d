/*
 * Works out each setting when it is asked for, from an environment variable, the configuration
 * file and a built-in default. The endpoint accessors differ only in the variable, field and
 * default they give resolve_endpoint(). The folder accessors build on one another, from
 * install_root() through client_install_dir() to game_executable(), so an override at one step
 * makes the earlier ones irrelevant. Two calls can disagree if the file or the environment changes
 * in between.
 */
#include "config/settings.h"

#include "config/app_folders.h"
#include "config/client_record.h"
#include "config/defaults.h"
#include "config/download_root.h"
#include "config/session_file.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "platform/unicode.h"

namespace kestrin::config {

std::string resolve_endpoint(std::string_view variable, std::string_view file_value,
                             std::string_view fallback) {
    if (auto value = platform::read_env_non_blank(variable)) return std::move(*value);
    if (!platform::is_blank(file_value)) return std::string(file_value);
    return std::string(fallback);
}

std::string sync_url() {
    // The arguments are evaluated first, so the file is read even when the variable wins. The
    // temporary record lives until the call returns, and the result is an owned copy.
    return resolve_endpoint("SYNC_URL", read_config_file().endpoints.sync_url, DEFAULT_SYNC_URL);
}

std::string releases_host() {
    return resolve_endpoint("RELEASES_HOST", read_config_file().endpoints.releases_host,
                            DEFAULT_RELEASES_HOST);
}

std::string auth_url() {
    return resolve_endpoint("DUNMERE_AUTH_URL", read_config_file().game.auth_url, DEFAULT_AUTH_URL);
}

std::string server_url() {
    return resolve_endpoint("DUNMERE_SERVER_URL", read_config_file().game.server_url,
                            DEFAULT_SERVER_URL);
}

std::string database_name() {
    return resolve_endpoint("DUNMERE_DATABASE", read_config_file().game.database_name,
                            DEFAULT_DATABASE_NAME);
}

std::string language() {
    auto code = read_config_file().settings.language;
    // The match is exact: "es" or "ES_es" gives the default.
    if (code == "en_US" || code == "es_ES") return code;
    return std::string(DEFAULT_LANGUAGE);
}

std::string window_language() {
    // Spanish is the window's own language; English is there for those who ask.
    if (platform::read_env("KESTRIN_UI_LANGUAGE") == "en_US") return "en_US";
    return "es_ES";
}

std::optional<std::filesystem::path> install_root() {
    const auto download_dir = read_config_file().settings.download_dir;
    if (!platform::is_blank(download_dir)) return platform::path_from_utf8(download_dir);
    return detail::data_folder();
}

std::optional<std::filesystem::path> client_install_dir() {
    // Set means set: even an empty value replaces the default folder.
    if (const auto chosen = platform::read_env("DUNMERE_CLIENT_DIR")) {
        return platform::path_from_utf8(*chosen);
    }
    if (auto root = install_root()) return DownloadRoot{*root}.default_client();
    return std::nullopt;
}

std::optional<std::filesystem::path> game_executable() {
    // Set means set: even an empty value replaces the installed client.
    if (auto overridden = platform::read_env("GAME_EXECUTABLE")) {
        return platform::path_from_utf8(*overridden);
    }
    if (const auto folder = client_install_dir()) return client_executable(*folder);
    return std::nullopt;
}

bool game_executable_overridden() {
    // Tests for presence, not content, so that it agrees with game_executable() when the variable
    // is set but empty.
    return platform::read_env("GAME_EXECUTABLE").has_value();
}

std::string download_dir_display() {
    const auto root = install_root();
    return root ? platform::path_display(*root) : std::string();
}

}  // namespace kestrin::config
