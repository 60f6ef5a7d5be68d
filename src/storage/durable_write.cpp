#include "storage/durable_write.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "storage/file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace kestrin::storage {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// While another thread or program has the file open (a reader of
// session.toml, a virus scanner, a program that has just ended) Windows
// refuses to replace or move it. They hold it only for a moment, so the
// move is tried again, more and more slowly, for a bounded few seconds.
IoStatus move_patiently(const fs::path& from, const fs::path& to, DWORD flags) {
    constexpr auto kGiveUpAfter = std::chrono::seconds(5);
    const auto deadline = std::chrono::steady_clock::now() + kGiveUpAfter;
    auto pause = std::chrono::milliseconds(10);
    for (;;) {
        if (MoveFileExW(from.c_str(), to.c_str(), flags)) return {};
        const DWORD error = GetLastError();
        const bool busy = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
                          error == ERROR_LOCK_VIOLATION;
        if (!busy || std::chrono::steady_clock::now() + pause > deadline) {
            return io_failure(std::error_code(static_cast<int>(error), std::system_category()));
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(250));
    }
}
#endif

fs::path folder_of(const fs::path& path) {
    const fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

unsigned long process_id() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(::getpid());
#endif
}

}  // namespace

fs::path temporary_beside(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    fs::path temporary = target;
    temporary += ".tmp-" + std::to_string(process_id()) + "-" + std::to_string(counter++);
    return temporary;
}

void sync_folder(const fs::path& folder) {
#ifdef _WIN32
    // MOVEFILE_WRITE_THROUGH has already put the rename on the disk.
    (void)folder;
#else
    int fd;
    do {
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
#endif
}

IoStatus rename_file_replacing(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
    return move_patiently(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
#else
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return io_failure(std::error_code(errno, std::generic_category()));
    }
    return {};
#endif
}

IoStatus move_file_replacing(const fs::path& from, const fs::path& to) {
    IoStatus moved = rename_file_replacing(from, to);
    if (moved) sync_folder(folder_of(to));
    return moved;
}

IoStatus move_folder(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
    // Without MOVEFILE_REPLACE_EXISTING, which folders do not take.
    return move_patiently(from, to, MOVEFILE_WRITE_THROUGH);
#else
    // rename(2) would replace an empty folder at `to`; the contract is that
    // nothing is there, on every platform.
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to, ec))) {
        return io_failure(std::make_error_code(std::errc::file_exists));
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return io_failure(std::error_code(errno, std::generic_category()));
    }
    sync_folder(folder_of(to));
    return {};
#endif
}

IoStatus write_file_atomically(const fs::path& target, std::string_view bytes) {
    const fs::path temporary = temporary_beside(target);
    auto file = File::create_new(temporary);
    if (!file) return io_failure(file.error());
    IoStatus done = file->write(std::span<const char>(bytes.data(), bytes.size()));
    if (done) done = file->flush_to_disk();
    if (auto closed = file->close(); done && !closed) done = closed;
    if (done) done = move_file_replacing(temporary, target);
    if (!done) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
    }
    return done;
}

}  // namespace kestrin::storage
