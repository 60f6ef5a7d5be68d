#pragma once
// Starting the game client with the session and the game settings.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/error.h"

namespace kestrin::launcher {

// What the game is started with besides the session token. The caller
// resolves it for each start (config/settings.h).
struct GameSettings {
    std::optional<std::filesystem::path> executable;  // nothing: no client is installed
    std::string server_url;
    std::string auth_url;
    std::string database_name;
    std::string language;  // "es_ES" or "en_US"
    // The download root, whose data folder the game reads; nothing leaves --data-dir out.
    std::optional<std::filesystem::path> download_root;
};

// Starts the game without waiting for it, as
//   {executable} --session-token={token} --server-url=... --auth-url=...
//                --database=... --locale={language} [--data-dir={root}/data]
// Fails with a Spanish message ready for display.
Status launch_game(const std::string& token, const GameSettings& settings);

}  // namespace kestrin::launcher
