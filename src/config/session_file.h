#pragma once
// session.toml: where it lives, its records, the commented template, reading
// and saving. Nothing is cached: every call goes to the environment and the
// disk again. Reads never fail and saves never report; see the .cpp for the rules.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/error.h"

namespace kestrin::config {

struct SessionData {
    std::string remembered_username;

    bool operator==(const SessionData&) const = default;
};

struct EndpointsData {
    std::string sync_url;
    std::string releases_host;

    bool operator==(const EndpointsData&) const = default;
};

struct GameData {
    std::string server_url;
    std::string auth_url;
    std::string database_name;

    bool operator==(const GameData&) const = default;
};

struct SettingsData {
    std::string download_dir;
    std::string language;

    bool operator==(const SettingsData&) const = default;
};

struct SessionFile {
    SessionData session;
    EndpointsData endpoints;
    GameData game;
    SettingsData settings;

    bool operator==(const SessionFile&) const = default;
};

// KESTRIN_CONFIG when not blank (untrimmed); else APPDATA/dunmere/session.toml;
// else, where APPDATA is not set, the platform's own location; else nothing.
std::optional<std::filesystem::path> config_path();

// The parsed file, or the record of empty strings on any failure.
SessionFile read_config_file();

// Writes the commented template when nothing exists at config_path(); a
// file, a folder or a symbolic link there (even a dangling one) is left alone.
void ensure_config_exists();

// The template text with the built-in defaults filled in.
std::string config_template();

// The remembered user name, when one (even white space) is stored.
std::optional<std::string> read_session();

// Remembers `username` when `remember`, forgets it otherwise.
void write_session(const std::string& username, bool remember);

// Serialises the whole record as a TOML document: four tables, eight string keys.
// Fails when a value cannot be stored (text that is not valid UTF-8).
Expected<std::string> serialize_session_file(const SessionFile& file);

// Reads the current record, lets `change` modify it and saves the whole
// document (temporary file, then rename). Failures are ignored. A file that
// does not parse as a record is first copied to session.toml.bak (no copy, no
// save); a file that is there but cannot be read at all is left alone.
void save_session_file(const std::function<void(SessionFile&)>& change);

}  // namespace kestrin::config
