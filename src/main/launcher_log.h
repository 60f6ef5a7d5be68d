#pragma once
// The launcher's log for support: every diagnostic line ("[sync] …",
// "[update] …", "[login] …", the launch), with the UTC time, in
// {download root}/logs/launcher.log. On Windows a window program's standard
// error goes nowhere; this file is what a player can send.
//
// Bounded: when the file would pass MAX_LOG_BYTES it becomes launcher.1.log
// (launcher.1.log becomes launcher.2.log, and so on up to
// KEPT_OLD_LOGS; the oldest goes), and a new launcher.log begins.
//
// What goes in is what the launcher writes as diagnostics: never the password
// or the session token, which no diagnostic carries. A line that cannot be
// written (a folder that cannot be written, a full disk) is lost without
// notice; standard error still has it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::shell {

inline constexpr std::uint64_t MAX_LOG_BYTES = 256 * 1024;
inline constexpr int KEPT_OLD_LOGS = 2;

class LauncherLog {
  public:
    // Writes under `download_root`; without one, nowhere.
    explicit LauncherLog(std::optional<std::filesystem::path> download_root);

    // The player chose another download folder: the next lines go there.
    void set_download_root(std::optional<std::filesystem::path> download_root);

    // Appends "{UTC time} {line}" and a line break. Any thread.
    void write(std::string_view line);

    // The last `count` lines of the current file (fewer when it has fewer),
    // oldest first.
    std::vector<std::string> last_lines(std::size_t count) const;

    // The file written now, or nothing without a download root.
    std::optional<std::filesystem::path> file() const;

  private:
    void rotate(const std::filesystem::path& current) const;

    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> root_;
};

// The log every diagnostic line of the process goes to (platform/diagnostics.h)
// while this lives; threads still writing keep the log alive.
class InstalledLog {
  public:
    explicit InstalledLog(std::shared_ptr<LauncherLog> log);
    ~InstalledLog();
    InstalledLog(const InstalledLog&) = delete;
    InstalledLog& operator=(const InstalledLog&) = delete;
};

}  // namespace kestrin::shell
