#include "launcher_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "config/download_root.h"
#include "platform/calendar.h"
#include "platform/diagnostics.h"
#include "storage/durable_write.h"
#include "storage/file.h"
#include "storage/reading.h"

namespace kestrin::shell {
namespace {

namespace fs = std::filesystem;

// "2026-12-18 00:22:29.041Z "
std::string time_prefix() {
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
    if (existing || existing.error() != std::errc::no_such_file_or_directory) return existing;
    auto created = storage::File::create_new(path);
    // Another launcher may have made it in between.
    if (!created && created.error() == std::errc::file_exists) {
        return storage::File::open_append(path);
    }
    return created;
}

}  // namespace

LauncherLog::LauncherLog(std::optional<fs::path> download_root) : root_(std::move(download_root)) {}

void LauncherLog::set_download_root(std::optional<fs::path> download_root) {
    const std::lock_guard lock(mutex_);
    root_ = std::move(download_root);
}

std::optional<fs::path> LauncherLog::file() const {
    const std::lock_guard lock(mutex_);
    if (!root_) return std::nullopt;
    return config::DownloadRoot{*root_}.launcher_log();
}

void LauncherLog::rotate(const fs::path& current) const {
    const config::DownloadRoot root{*root_};
    std::error_code ignored;
    fs::remove(root.launcher_log(KEPT_OLD_LOGS), ignored);
    for (int generation = KEPT_OLD_LOGS; generation > 1; --generation) {
        (void)storage::rename_file_replacing(root.launcher_log(generation - 1),
                                             root.launcher_log(generation));
    }
    (void)storage::rename_file_replacing(current, root.launcher_log(1));
}

void LauncherLog::write(std::string_view line) {
    const std::string text = time_prefix() + std::string(line) + "\n";
    const std::lock_guard lock(mutex_);
    if (!root_) return;
    const fs::path path = config::DownloadRoot{*root_}.launcher_log();
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) return;
    auto file = open_log(path);
    if (!file) return;
    const auto size = file->size();
    if (size && *size > 0 && *size + text.size() > MAX_LOG_BYTES) {
        (void)file->close();
        rotate(path);
        file = open_log(path);
        if (!file) return;
    }
    (void)file->write(text);
    (void)file->close();
}

std::vector<std::string> LauncherLog::last_lines(std::size_t count) const {
    const auto path = file();
    if (!path) return {};
    const auto bytes = storage::read_file(*path, 2 * MAX_LOG_BYTES);
    if (!bytes) return {};
    std::vector<std::string> lines;
    std::size_t start = 0;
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
    platform::set_diagnostic_log({});
}

}  // namespace kestrin::shell
