#include "settings_handlers.h"

#include <string>
#include <vector>

#include "config/settings.h"
#include "config/settings_writers.h"

namespace kestrin::shell {

int language_index_for(std::string_view code) {
    for (std::size_t i = 0; i < LANGUAGES.size(); ++i) {
        if (LANGUAGES[i].code == code) return static_cast<int>(i);
    }
    return 0;
}

void fill_settings(AppWindow& window) {
    std::vector<std::string> names;
    for (const auto& language : LANGUAGES) names.emplace_back(language.display_name);
    window.set_language_model(names);
    window.set_language_index(language_index_for(config::language()));
    window.set_download_dir_value(config::download_dir_display());
}

void register_settings_handlers(AppWindow& window, const WeakWindow& handle) {
    window.on_settings_download_dir_changed([handle](const std::string& path) {
        auto strong = handle.upgrade();
        if (!strong) return;
        const Status written = config::write_download_dir(path);
        strong->set_settings_error(written ? std::string() : written.error());
        // Always show the folder actually in force.
        strong->set_download_dir_value(config::download_dir_display());
    });
    window.on_settings_language_changed([](int index) {
        if (index < 0 || static_cast<std::size_t>(index) >= LANGUAGES.size()) return;
        config::write_language(std::string(LANGUAGES[static_cast<std::size_t>(index)].code));
    });
}

}  // namespace kestrin::shell
