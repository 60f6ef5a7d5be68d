#include "launcher/launch.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/client_record.h"
#include "config/defaults.h"
#include "config/download_root.h"
#include "config/session_file.h"
#include "config/settings.h"
#include "platform/env.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace kestrin::launcher {
namespace {

// GAME_EXECUTABLE wins even when empty; otherwise the installed client's executable.
std::optional<std::filesystem::path> game_executable() {
    if (auto overridden = platform::read_env("GAME_EXECUTABLE")) {
        return platform::path_from_utf8(*overridden);
    }
    return config::client_executable();
}

}  // namespace

Status launch_game(const std::string& token) {
    const auto executable = game_executable();
    if (!executable) {
        return fail(
            "No hay ningún cliente de juego instalado. Reinicia el launcher para actualizar.");
    }

    std::vector<std::string> arguments;
    arguments.push_back("--session-token=" + token);

    const config::SessionFile file = config::read_config_file();
    arguments.push_back("--server-url=" + config::resolve_endpoint("DUNMERE_SERVER_URL",
                                                                   file.game.server_url,
                                                                   config::DEFAULT_SERVER_URL));
    arguments.push_back("--auth-url=" + config::auth_url());
    arguments.push_back("--database=" + config::resolve_endpoint("DUNMERE_DATABASE",
                                                                 file.game.database_name,
                                                                 config::DEFAULT_DATABASE_NAME));
    arguments.push_back("--locale=" + config::language());
    if (const auto root = config::install_root()) {
        arguments.push_back("--data-dir=" +
                            platform::path_display(config::DownloadRoot{*root}.data().path));
    }

    platform::SpawnOptions options;
    options.windows_creation_flags = platform::WINDOWS_CREATE_NO_WINDOW;
    if (auto started = platform::spawn_detached(*executable, arguments, options); !started) {
        return fail("No se pudo lanzar el juego '" + platform::path_display(*executable) +
                    "': " + started.error());
    }
    return {};
}

}  // namespace kestrin::launcher
