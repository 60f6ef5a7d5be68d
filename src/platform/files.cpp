/*
 * Reads and writes whole files, turning each failure into a value whose text names the action, the
 * path and the system's reason. To replace a file, the bytes first go through write_file to a
 * temporary name, and rename_replacing then moves that over the target; if either step fails the
 * temporary file is removed. FileHandle closes files on early returns, while a completed write
 * closes its file by hand to check the result.
 */
#include "platform/files.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/paths.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kestrin::platform {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

FileHandle open_file(const std::filesystem::path& path, bool for_writing) {
#ifdef _WIN32
    return FileHandle(_wfopen(path.c_str(), for_writing ? L"wb" : L"rb"));
#else
    return FileHandle(std::fopen(path.c_str(), for_writing ? "wb" : "rb"));
#endif
}

std::string describe(const std::string& action, const std::filesystem::path& path,
                     const std::string& error) {
    return action + " " + path_display(path) + ": " + error;
}

std::string errno_text(int code) {
    return system_error_text(std::error_code(code, std::generic_category()));
}

}  // namespace

Expected<std::string> read_file(const std::filesystem::path& path) {
    std::error_code ec;
    // On POSIX a folder can be opened for reading and fails only at the first read, so it is
    // refused up front. An error in this check counts as "not a folder" and is left for the open
    // to report.
    if (std::filesystem::is_directory(path, ec)) {
        return fail(describe("reading", path, errno_text(EISDIR)));
    }
    FileHandle file = open_file(path, false);
    if (!file) return fail(describe("reading", path, errno_text(errno)));
    std::string content;
    char buffer[65536];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
        content.append(buffer, n);
        // A short count means the end or an error, and only ferror tells them apart. A file of
        // exactly 65536 bytes takes a second read, which returns 0.
        if (n < sizeof buffer) {
            if (std::ferror(file.get())) return fail(describe("reading", path, errno_text(errno)));
            break;
        }
    }
    return content;
}

Status write_file(const std::filesystem::path& path, std::string_view bytes) {
    FileHandle file = open_file(path, true);
    if (!file) return fail(describe("writing", path, errno_text(errno)));
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        return fail(describe("writing", path, errno_text(errno)));
    }
    if (std::fflush(file.get()) != 0) return fail(describe("writing", path, errno_text(errno)));
    // fclose ends the stream even when it fails, so the handle gives it up first; otherwise its
    // destructor would close it again.
    std::FILE* raw = file.release();
    if (std::fclose(raw) != 0) return fail(describe("writing", path, errno_text(errno)));
    return {};
}

Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef _WIN32
    // While another thread has the target open (a reader of session.toml, for
    // one) Windows refuses to replace it. Readers hold it only for a moment, so
    // try again for a short, bounded while before the save is given up.
    constexpr int kAttempts = 40;
    for (int attempt = 1;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return {};
        }
        const DWORD error = GetLastError();
        const bool busy = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
        if (!busy || attempt == kAttempts) {
            return fail(describe("renaming", from,
                                 system_error_text(std::error_code(static_cast<int>(error),
                                                                   std::system_category()))));
        }
        // The last attempt returns above without sleeping, so the waits add up to at most 39 * 25
        // = 975 ms.
        Sleep(25);
    }
#else
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (ec) return fail(describe("renaming", from, system_error_text(ec)));
    return {};
#endif
}

Status replace_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
    static std::atomic<unsigned> counter{0};
#ifdef _WIN32
    const unsigned long pid = GetCurrentProcessId();
#else
    const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
    std::filesystem::path temporary = target;
    // The process id separates running processes and the counter separates calls within one, so
    // concurrent saves of one target do not share a temporary file.
    temporary += ".tmp-" + std::to_string(pid) + "-" + std::to_string(counter++);

    auto written = write_file(temporary, bytes);
    if (written) written = rename_replacing(temporary, target);
    if (!written) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
    }
    return written;
}

}  // namespace kestrin::platform
