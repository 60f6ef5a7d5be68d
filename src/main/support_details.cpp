/*
 * Builds the plain text a player sends to support and puts it on the clipboard. The text is
 * assembled by a function that depends only on its arguments and the platform key, while the
 * handler supplies the window and the log.
 */
#include "support_details.h"

#include "platform/paths.h"
#include "sync/run.h"

namespace kestrin::shell {

std::string support_details(std::string_view message, std::string_view version,
                            const std::optional<std::filesystem::path>& log_file,
                            const std::vector<std::string>& log_lines) {
    std::string text(message);
    text += "\n\nKestrin Launcher v" + std::string(version) + " · " +
            std::string(sync::PLATFORM_KEY) + "\n";
    // Without a log file the line stays, with a dash in place of the path.
    text += "Registro: " + (log_file ? platform::path_display(*log_file) : std::string("—")) + "\n";
    for (const std::string& line : log_lines) text += line + "\n";
    return text;
}

std::function<void(const std::string&)> make_copy_details_handler(
    WeakWindow window, std::string launcher_version, std::shared_ptr<const LauncherLog> log) {
    // The handler shares ownership of the log and reads it at each call, so the copied lines are
    // those present when the player asks.
    return [window = std::move(window), version = std::move(launcher_version),
            log = std::move(log)](const std::string& message) {
        auto strong = window.upgrade();
        if (!strong) return;
        strong->copy_to_clipboard(
            support_details(message, version, log->file(), log->last_lines(SUPPORT_LOG_LINES)));
    };
}

}  // namespace kestrin::shell
