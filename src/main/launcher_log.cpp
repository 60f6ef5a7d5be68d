/*
 * Appends time-stamped diagnostic lines to a size-bounded log file and moves to another folder
 * when the preferred one refuses. A line passes from the handler that InstalledLog registers to
 * LauncherLog::write, which tries each folder in turn through append_to_log, where opening,
 * rotating and writing happen. The mutex guards the root and the folder last written to, and is
 * held through the file work, so threads of this process cannot interleave a rotation with an
 * append.
 */
#include "launcher_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "config/download_root.h"
#include "config/session_file.h"
#include "platform/calendar.h"
#include "platform/diagnostics.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "storage/durable_write.h"
#include "storage/file.h"
#include "storage/reading.h"

namespace kestrin::shell {
namespace {

namespace fs = std::filesystem;

// "2026-12-18 00:22:29.041Z "
std::string time_prefix() {
    // One clock reading feeds both parts, so the milliseconds belong to the printed second:
    // 1500041 ms since the epoch leaves 41, printed as ".041".
    const auto now = std::chrono::system_clock::now();
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    const std::tm utc = platform::utc_calendar(std::chrono::system_clock::to_time_t(now));
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03dZ ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(millis));
    return text;
}

// The log file open for appending, created when missing.
storage::IoExpected<storage::File> open_log(const fs::path& path) {
    auto existing = storage::File::open_append(path);
    // Only a missing file leads on to creation; another error, such as denied access, goes back to
    // the caller, which then tries the next folder.
    if (existing || existing.error() != std::errc::no_such_file_or_directory) return existing;
    auto created = storage::File::create_new(path);
    // Another launcher may have made it in between.
    if (!created && created.error() == std::errc::file_exists) {
        return storage::File::open_append(path);
    }
    return created;
}

void rotate(const fs::path& folder) {
    std::error_code ignored;
    // The oldest goes first, then the renames run from old to new, so none overwrites a file still
    // to be moved. With two kept: 2 is removed, 1 becomes 2, the current log becomes 1. Failures
    // are ignored, since a generation may not exist yet.
    fs::remove(config::launcher_log_in(folder, KEPT_OLD_LOGS), ignored);
    for (int generation = KEPT_OLD_LOGS; generation > 1; --generation) {
        (void)storage::rename_file_replacing(config::launcher_log_in(folder, generation - 1),
                                             config::launcher_log_in(folder, generation));
    }
    (void)storage::rename_file_replacing(config::launcher_log_in(folder),
                                         config::launcher_log_in(folder, 1));
}

// Appends `text` to the log in `folder`, rotating it first when it would grow
// past its bound. The error says why the folder could not take it.
std::error_code append_to_log(const fs::path& folder, const std::string& text) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return error;
    const fs::path path = config::launcher_log_in(folder);
    auto file = open_log(path);
    if (!file) return file.error();
    const auto size = file->size();
    // An empty file is not rotated, so a text longer than the bound still gets written. With
    // 262100 bytes in the file, 44 more just fit in 262144; 45 rotate first.
    if (size && *size > 0 && *size + text.size() > MAX_LOG_BYTES) {
        (void)file->close();
        rotate(folder);
        file = open_log(path);
        if (!file) return file.error();
    }
    if (auto written = file->write(text); !written) return written.error();
    // A failed close counts as a refusal too, so the line is then offered to the next folder.
    if (auto closed = file->close(); !closed) return closed.error();
    return {};
}

}  // namespace

LauncherLog::LauncherLog(std::optional<fs::path> download_root,
                         std::vector<fs::path> fallback_folders)
    : root_(std::move(download_root)), fallbacks_(std::move(fallback_folders)) {}

// in_use_ stays as it is, so file() names the old log until the next line is written.
void LauncherLog::set_download_root(std::optional<fs::path> download_root) {
    const std::lock_guard lock(mutex_);
    root_ = std::move(download_root);
}

std::optional<fs::path> LauncherLog::file() const {
    const std::lock_guard lock(mutex_);
    if (!in_use_) return std::nullopt;
    return config::launcher_log_in(*in_use_);
}

// Takes no lock itself: write() calls it with the mutex held, and the mutex is not recursive.
std::vector<fs::path> LauncherLog::folders() const {
    std::vector<fs::path> folders;
    if (root_) folders.push_back(config::DownloadRoot{*root_}.launcher_log().parent_path());
    folders.insert(folders.end(), fallbacks_.begin(), fallbacks_.end());
    return folders;
}

void LauncherLog::write(std::string_view line) {
    const std::string text = time_prefix() + std::string(line) + "\n";
    const std::lock_guard lock(mutex_);
    // The first folder that takes the line; the download root's when it can.
    std::optional<std::pair<fs::path, std::error_code>> refused;
    // Each line starts again from the first folder, so the log returns to the download root as
    // soon as that can be written.
    for (const fs::path& folder : folders()) {
        std::string lines = text;
        // Said once, on moving: why the log is not where support looks first.
        if (refused && in_use_ != folder) {
            lines = time_prefix() + "[log] " +
                    platform::path_display(config::launcher_log_in(refused->first)) +
                    " cannot be written (" + system_error_text(refused->second) +
                    "); the log is in " + platform::path_display(folder) + "\n" + text;
        }
        const std::error_code error = append_to_log(folder, lines);
        if (!error) {
            in_use_ = folder;
            return;
        }
        if (!refused) refused.emplace(folder, error);
    }
}

std::vector<std::string> LauncherLog::last_lines(std::size_t count) const {
    // file() releases the mutex before the read begins, so writers do not wait for it.
    const auto path = file();
    if (!path) return {};
    const auto bytes = storage::read_file(*path, 2 * MAX_LOG_BYTES);
    if (!bytes) return {};
    std::vector<std::string> lines;
    std::size_t start = 0;
    // "a\nb\n" gives two lines: the final break adds no empty one, and an unfinished last line
    // still counts.
    while (start < bytes->size()) {
        std::size_t end = bytes->find('\n', start);
        if (end == std::string::npos) end = bytes->size();
        lines.emplace_back(*bytes, start, end - start);
        start = end + 1;
    }
    if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<long>(count));
    return lines;
}

InstalledLog::InstalledLog(std::shared_ptr<LauncherLog> log) {
    platform::set_diagnostic_log(
        [log = std::move(log)](std::string_view line) { log->write(line); });
}

InstalledLog::~InstalledLog() {
    // An empty function replaces the handler, and with it goes the handler's share of the log.
    platform::set_diagnostic_log({});
}

std::vector<fs::path> log_fallback_folders() {
    std::vector<fs::path> folders;
    if (const auto session = config::config_path()) folders.push_back(session->parent_path());
    std::error_code error;
    const fs::path temporary = fs::temp_directory_path(error);
    if (!error) folders.push_back(temporary / "kestrin-launcher");
    return folders;
}

}  // namespace kestrin::shell
