#pragma once
// client.toml: which game-client build is installed and which file in it is
// the game executable. Stored in the client folder; reads never fail.

#include <filesystem>
#include <optional>
#include <string>

namespace kestrin::config {

struct ClientFile {
    std::string version;
    std::string executable;  // relative to the client folder

    bool operator==(const ClientFile&) const = default;
};

std::optional<ClientFile> read_client();

// The recorded version when it is not empty.
std::optional<std::string> read_client_version();

// The client folder joined with the recorded executable, when that is not empty.
std::optional<std::filesystem::path> client_executable();

// Writes the record into the client folder; failures are ignored.
void write_client(const std::string& version, const std::string& executable);

}  // namespace kestrin::config
