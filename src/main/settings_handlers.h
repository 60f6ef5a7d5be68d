#pragma once
// The language table and the settings page's two handlers.

#include <memory>

#include "app_window.h"
#include "languages.h"
#include "launcher_log.h"

namespace kestrin::shell {

// Start-up: the language list and selection, and the download folder.
void fill_settings(AppWindow& window);

// settings_download_dir_changed, then settings_language_changed. A language
// is only stored, for the game; the window's texts do not change. A folder
// the player chose is noted in the log, whose next lines go there.
void register_settings_handlers(AppWindow& window, const WeakWindow& handle,
                                std::shared_ptr<LauncherLog> log = nullptr);

}  // namespace kestrin::shell
