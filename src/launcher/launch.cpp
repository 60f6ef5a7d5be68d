/*
 * Builds the game's command line from the session token and the settings, then starts the game
 * detached. Without an executable it returns before anything is built or started.
 */
#include "launcher/launch.h"

#include <vector>

#include "config/download_root.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace kestrin::launcher {

Status launch_game(const std::string& token, const GameSettings& settings) {
    if (!settings.executable) {
        return fail(
            "No hay ningún cliente de juego instalado. Reinicia el launcher para actualizar.");
    }
    const std::filesystem::path& executable = *settings.executable;

    // Each option is one element with its value after the '=', so a value with spaces is not split
    // or quoted here.
    std::vector<std::string> arguments;
    arguments.push_back("--session-token=" + token);
    arguments.push_back("--server-url=" + settings.server_url);
    arguments.push_back("--auth-url=" + settings.auth_url);
    arguments.push_back("--database=" + settings.database_name);
    arguments.push_back("--locale=" + settings.language);
    if (settings.download_root) {
        arguments.push_back(
            "--data-dir=" +
            platform::path_display(config::DownloadRoot{*settings.download_root}.data().path));
    }

    platform::SpawnOptions options;
    options.windows_creation_flags = platform::WINDOWS_CREATE_NO_WINDOW;
    // The Spanish text names the executable; the system's own reason follows it as it came from
    // spawn_detached().
    if (auto started = platform::spawn_detached(executable, arguments, options); !started) {
        return fail("No se pudo lanzar el juego '" + platform::path_display(executable) +
                    "': " + started.error());
    }
    return {};
}

}  // namespace kestrin::launcher
