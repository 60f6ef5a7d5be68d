#pragma once
// The language table and the settings page's two handlers.

#include "app_window.h"
#include "languages.h"

namespace kestrin::shell {

// Start-up: the language list and selection, and the download folder.
void fill_settings(AppWindow& window);

// settings_download_dir_changed, then settings_language_changed. A language
// is only stored, for the game; the window's texts do not change.
void register_settings_handlers(AppWindow& window, const WeakWindow& handle);

}  // namespace kestrin::shell
