#pragma once
// client.toml: which game-client build is installed and which file in it is
// the game executable. Stored in the client folder the caller names (the
// resolved one is settings.h's client_install_dir()); reads never fail, a
// write says when it did.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/error.h"

namespace kestrin::config {

struct ClientFile {
    std::string version;
    std::string executable;  // relative to the client folder

    bool operator==(const ClientFile&) const = default;
};

std::optional<ClientFile> read_client(const std::filesystem::path& client_folder);

// The recorded version when it is not empty.
std::optional<std::string> read_client_version(const std::filesystem::path& client_folder);

// The client folder joined with the recorded executable, when that is not empty.
std::optional<std::filesystem::path> client_executable(const std::filesystem::path& client_folder);

// Writes the record into the client folder (creating the folder), flushed to
// the disk and renamed over the old one: after a failure the old record, or
// none, is still there. Errors say which file: "writing {path}: {error}".
Status write_client(const std::filesystem::path& client_folder, const std::string& version,
                    const std::string& executable);

}  // namespace kestrin::config
