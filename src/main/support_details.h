#pragma once
// What "Copiar detalles" puts on the clipboard for a player to send to
// support: the message, the launcher's version and platform, where the log
// is, and the log's last lines.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_window.h"
#include "launcher_log.h"

namespace kestrin::shell {

// How many of the log's last lines go with the message.
inline constexpr std::size_t SUPPORT_LOG_LINES = 40;

// "{message}\n\nKestrin Launcher v{version} · {platform}\nRegistro: {log file}\n{lines}…"
std::string support_details(std::string_view message, std::string_view version,
                            const std::optional<std::filesystem::path>& log_file,
                            const std::vector<std::string>& log_lines);

// The handler of copy_details_requested: the details of the message, from
// `log`, onto the clipboard.
std::function<void(const std::string&)> make_copy_details_handler(
    WeakWindow window, std::string launcher_version, std::shared_ptr<const LauncherLog> log);

}  // namespace kestrin::shell
