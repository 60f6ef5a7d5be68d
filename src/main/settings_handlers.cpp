/*
 * Fills the settings page from the stored configuration at start-up and writes the player's
 * changes back. The LANGUAGES table serves both directions: its order ties a row of the language
 * list to the code that is stored. The folder handler reaches the window through a weak handle, so
 * it does nothing once the window is gone.
 */
#include "settings_handlers.h"

#include <string>
#include <vector>

#include "config/settings.h"
#include "config/settings_writers.h"
#include "platform/diagnostics.h"
#include "readable_message.h"

namespace kestrin::shell {

void fill_settings(AppWindow& window) {
    std::vector<std::string> names;
    for (const auto& language : LANGUAGES) names.emplace_back(language.display_name);
    // The list goes in before the index, which selects one of its rows.
    window.set_language_model(names);
    const std::string code = config::language();
    window.set_language_index(language_index_for(code));
    window.set_download_dir_value(config::download_dir_display());
}

void register_settings_handlers(AppWindow& window, const WeakWindow& handle,
                                std::shared_ptr<LauncherLog> log) {
    window.on_settings_download_dir_changed([handle, log](const std::string& path) {
        auto strong = handle.upgrade();
        if (!strong) return;
        const Status written = config::write_download_dir(path);
        // Only an accepted folder moves the log; after a refusal the log keeps its root and the
        // page shows the reason.
        if (written) {
            if (log) log->set_download_root(config::install_root());
            platform::write_diagnostic_line("[settings] download folder: " +
                                            config::download_dir_display());
        } else {
            platform::write_diagnostic_line("[settings] download folder refused: " +
                                            written.error());
        }
        strong->set_settings_error(written ? std::string() : readable_message(written.error()));
        strong->set_settings_saved(written.has_value());
        // Always show the folder actually in force.
        strong->set_download_dir_value(config::download_dir_display());
    });
    window.on_settings_language_changed([](int index) {
        // Keeps the table lookup in bounds: an index outside the table stores nothing.
        if (index < 0 || static_cast<std::size_t>(index) >= LANGUAGES.size()) return;
        // Stored for the game's next start; the window keeps its own language.
        config::write_language(std::string(LANGUAGES[static_cast<std::size_t>(index)].code));
    });
}

}  // namespace kestrin::shell
