/*
 * Locates the configuration file, reads it into a record and writes it back as one whole document.
 * Reads and saves share load(), which classifies what is at the path: a read can then settle for
 * empty strings, while a save can tell a missing file from one whose contents must be kept. A save
 * loads, applies the change, serialises, backs up an unparsable original and only then replaces
 * the file. The document is rebuilt from the record, so comments and keys outside the record are
 * not carried over.
 */
#include "config/session_file.h"

#include <string_view>
#include <system_error>

#include "config/app_folders.h"
#include "config/defaults.h"
#include "config/saving.h"
#include "config/toml_codec.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "storage/reading.h"

namespace kestrin::config {
namespace {

// What is at the configuration path.
struct LoadedFile {
    enum class State { absent, record, unparsable, unreadable };
    State state = State::absent;
    SessionFile record;      // empty strings unless the file read as a record
    std::string unparsable;  // the bytes of a file that did not parse as a record
};

LoadedFile load(const std::filesystem::path& path) {
    using State = LoadedFile::State;
    auto bytes = storage::read_file(path);
    if (!bytes) {
        std::error_code ec;
        // Only a check that finishes without error and finds nothing counts as absent. If the
        // check itself fails, the state is unreadable, which stops a save from replacing something
        // it could not see.
        const bool absent = !std::filesystem::exists(path, ec) && !ec;
        return {absent ? State::absent : State::unreadable, {}, {}};
    }
    // Empty text parses as well and gives a record of empty strings, so it counts as record and
    // needs no backup.
    if (auto record = detail::parse_session_document(*bytes)) {
        return {State::record, std::move(*record), {}};
    }
    return {State::unparsable, {}, std::move(*bytes)};
}

}  // namespace

std::optional<std::filesystem::path> config_path() {
    if (const auto chosen = platform::read_env_non_blank("KESTRIN_CONFIG")) {
        return platform::path_from_utf8(*chosen);
    }
    if (auto folder = detail::config_folder()) return *folder / "session.toml";
    return std::nullopt;
}

SessionFile read_config_file() {
    const auto path = config_path();
    if (!path) return {};
    // The state can be ignored here because load() leaves the record empty in the three other
    // states.
    return load(*path).record;
}

// Every key is commented out and only the four table headers are live, so the fresh file reads as
// a record of empty strings and the built-in defaults still apply.
std::string config_template() {
    // Turns key a and value b into the line #a = "b". The value is inserted without escaping, so a
    // default must not hold quotes or backslashes.
    const auto quoted = [](std::string_view key, std::string_view value) {
        return "#" + std::string(key) + " = \"" + std::string(value) + "\"\n";
    };
    std::string text;
    text += "# Kestrin launcher configuration.\n";
    text += "# Uncomment and edit any value to override it. Precedence for each setting:\n";
    text += "#   environment variable  >  this file  >  built-in default (shown below).\n";
    text += "# Set KESTRIN_CONFIG to read/write a different file instead of this one (used by\n";
    text += "# the \"Kestrin Launcher (DEV)\" entry to run against local servers).\n";
    text += "\n";
    text += "[session]\n";
    text += "# Username remembered from the last login (managed automatically).\n";
    text += "#remembered_username = \"\"\n";
    text += "\n";
    text += "# Where the launcher downloads updates from.\n";
    text += "[endpoints]\n";
    text += "# Manifest + game data packs (env: SYNC_URL).\n";
    text += quoted("sync_url", DEFAULT_SYNC_URL);
    text += "# Game-client release archives (env: RELEASES_HOST).\n";
    text += quoted("releases_host", DEFAULT_RELEASES_HOST);
    text += "\n";
    text += "# Network settings forwarded to the game client as CLI arguments on launch.\n";
    text += "[game]\n";
    text += "# SpacetimeDB server (env: DUNMERE_SERVER_URL -> --server-url).\n";
    text += quoted("server_url", DEFAULT_SERVER_URL);
    text += "# Auth service base URL (env: DUNMERE_AUTH_URL). Used both for the launcher login\n";
    text += "# ({auth_url}/login) and forwarded to the game as --auth-url. Its issuer must\n";
    text += "# match what the SpacetimeDB server accepts.\n";
    text += quoted("auth_url", DEFAULT_AUTH_URL);
    text += "# Database name (env: DUNMERE_DATABASE -> --database).\n";
    text += quoted("database_name", DEFAULT_DATABASE_NAME);
    text += "\n";
    text += "# User settings, also editable from the launcher's in-app settings view.\n";
    text += "[settings]\n";
    text += "# Root folder for game downloads: data packs go to <dir>/data and the game\n";
    text += "# client to <dir>/client. Default: ~/.local/share/dunmere (Linux) or\n";
    text += "# %APPDATA%\\dunmere (Windows).\n";
    text += "#download_dir = \"\"\n";
    text += "# Game language, forwarded on launch as --locale. One of: en_US, es_ES.\n";
    text += quoted("language", DEFAULT_LANGUAGE);
    return text;
}

void ensure_config_exists() {
    const auto path = config_path();
    if (!path) return;
    std::error_code ec;
    // Anything there, a file, a folder or a link (even one that leads
    // nowhere), is never touched.
    if (std::filesystem::exists(std::filesystem::symlink_status(*path, ec))) return;
    detail::create_parent_folders(*path);
    (void)detail::save_file(*path, config_template());
}

std::optional<std::string> read_session() {
    auto username = read_config_file().session.remembered_username;
    if (username.empty()) return std::nullopt;
    return username;
}

void write_session(const std::string& username, bool remember) {
    save_session_file([&](SessionFile& file) {
        // Forgetting stores an empty string, which read_session() reports as no user.
        file.session.remembered_username = remember ? username : std::string();
    });
}

Expected<std::string> serialize_session_file(const SessionFile& file) {
    return detail::format_session_document(file);
}

void save_session_file(const std::function<void(SessionFile&)>& change) {
    using State = LoadedFile::State;
    const auto path = config_path();
    if (!path) return;
    detail::create_parent_folders(*path);
    auto loaded = load(*path);
    // A file that is there but cannot be read (no access) would be replaced
    // unseen by the rename; leave it alone.
    if (loaded.state == State::unreadable) return;
    // For an absent or unparsable file the change is applied to a record of empty strings.
    change(loaded.record);
    // Serialising comes before any file is written, so a value that cannot be stored leaves both
    // the configuration and an earlier backup as they were.
    const auto document = serialize_session_file(loaded.record);
    if (!document) return;
    if (loaded.state == State::unparsable) {
        // The save replaces the whole file; keep what was written there by hand.
        auto backup = *path;
        // The suffix is added to the full name, and an earlier backup of that name is replaced.
        backup += ".bak";
        if (!detail::save_file(backup, loaded.unparsable)) return;
    }
    (void)detail::save_file(*path, *document);
}

}  // namespace kestrin::config
