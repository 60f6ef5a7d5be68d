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
// When the download root's logs folder cannot be written (a read-only disk,
// a folder of another user), the log goes to the first of the fallback
// folders that can be written, and its first line there says why; file()
// names the file really written. A line no folder takes is lost without
// notice; standard error still has it.
//
// What goes in is what the launcher writes as diagnostics: never the password
// or the session token, which no diagnostic carries.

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
    // Writes under `download_root`, else in the first of `fallback_folders`
    // that can be written (as launcher.log there); without any, nowhere.
    explicit LauncherLog(std::optional<std::filesystem::path> download_root,
                         std::vector<std::filesystem::path> fallback_folders = {});

    // The player chose another download folder: the next lines go there.
    void set_download_root(std::optional<std::filesystem::path> download_root);

    // Appends "{UTC time} {line}" and a line break. Any thread.
    void write(std::string_view line);

    // The last `count` lines of the current file (fewer when it has fewer),
    // oldest first.
    std::vector<std::string> last_lines(std::size_t count) const;

    // The file the last line went to, or nothing when no line could be
    // written yet.
    std::optional<std::filesystem::path> file() const;

  private:
    std::vector<std::filesystem::path> folders() const;

    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> root_;
    std::vector<std::filesystem::path> fallbacks_;
    // The folder the last line went to.
    std::optional<std::filesystem::path> in_use_;
};

// Where the log goes when the download folder cannot take it: beside
// session.toml, else in the system's temporary folder.
std::vector<std::filesystem::path> log_fallback_folders();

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
