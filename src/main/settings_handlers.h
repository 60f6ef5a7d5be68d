#pragma once
// The language table and the settings page's two handlers.

#include <array>
#include <string_view>

#include "app_window.h"

namespace kestrin::shell {

struct Language {
    std::string_view code;
    std::string_view display_name;
};

// The offered game languages; a row's index is the window's language_index.
inline constexpr std::array<Language, 2> LANGUAGES{{
    {"en_US", "English (US)"},
    {"es_ES", "Español (España)"},
}};

// The row whose code equals `code` exactly, else 0.
int language_index_for(std::string_view code);

// Start-up: the language list and selection, and the download folder.
void fill_settings(AppWindow& window);

// settings_download_dir_changed, then settings_language_changed.
void register_settings_handlers(AppWindow& window, const WeakWindow& handle);

}  // namespace kestrin::shell
