/*
 * Replaces files and moves folders by rename, and clears away temporaries that dead processes
 * left. In write_file_atomically the bytes go through a File created under the name
 * temporary_beside gives, and move_file_replacing then puts it at the target. The flush has to
 * precede the rename, or a power cut could leave the new name on contents that never reached the
 * disk. Renames and folder flushes are also reported to the write-fault drill, which thus sees
 * their order. The cleanup relies on parse_temporary_name undoing exactly what temporary_beside
 * builds.
 */
#include "storage/durable_write.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <string>
#include <thread>

#include "platform/paths.h"
#include "storage/file.h"
#include "storage/write_faults.h"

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

// Written by temporary_beside and searched for by parse_temporary_name: change it and temporaries
// already on a disk are no longer recognised.
constexpr std::string_view TEMPORARY_MARK = ".tmp-";

void record(WriteFaultDrill::Step::Kind kind, const fs::path& path, const fs::path& to = {}) {
    detail::record_step({kind, path, to});
}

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
        // The pause still to come is counted in, so the loop gives up rather than sleep past the
        // deadline. Errors other than the three busy ones return at once.
        if (!busy || std::chrono::steady_clock::now() + pause > deadline) {
            return io_failure(std::error_code(static_cast<int>(error), std::system_category()));
        }
        std::this_thread::sleep_for(pause);
        // The pauses run 10, 20, 40, 80, 160 and then 250 ms.
        pause = std::min(pause * 2, std::chrono::milliseconds(250));
    }
}
#endif

fs::path folder_of(const fs::path& path) {
    const fs::path parent = path.parent_path();
    // A bare name such as "a.toml" has an empty parent, which cannot be opened; "." names the same
    // folder.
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
    // Atomic, so two threads writing the same target at once get different temporaries.
    static std::atomic<unsigned> counter{0};
    // Extending the whole path keeps the temporary in the target's folder, hence normally on the
    // same file system, which a rename needs.
    fs::path temporary = target;
    temporary += std::string(TEMPORARY_MARK) + std::to_string(process_id()) + "-" +
                 std::to_string(counter++);
    return temporary;
}

// "a.toml.tmp-42-7" has its mark at 6, which leaves "42-7": the target is "a.toml" and the process
// 42.
std::optional<TemporaryName> parse_temporary_name(std::string_view file_name) {
    // The last mark counts, so a target whose own name contains one survives: "x.tmp-1-2.tmp-42-7"
    // gives "x.tmp-1-2".
    const auto mark = file_name.rfind(TEMPORARY_MARK);
    if (mark == std::string_view::npos || mark == 0) return std::nullopt;
    const std::string_view numbers = file_name.substr(mark + TEMPORARY_MARK.size());
    const auto dash = numbers.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto all_digits = [](std::string_view text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    const std::string_view pid = numbers.substr(0, dash);
    // Both parts must be digits throughout; "42-7-1" fails because its second part, "7-1", holds a
    // dash.
    if (!all_digits(pid) || !all_digits(numbers.substr(dash + 1))) return std::nullopt;
    TemporaryName name{std::string(file_name.substr(0, mark)), 0};
    const auto parsed = std::from_chars(pid.data(), pid.data() + pid.size(), name.process_id);
    // Digits alone can still overflow unsigned long; such a name is refused rather than given a
    // wrong process.
    if (parsed.ec != std::errc()) return std::nullopt;
    return name;
}

void remove_stale_temporaries(const fs::path& folder,
                              const std::function<bool(std::string_view target)>& is_target) {
    const auto now = fs::file_time_type::clock::now();
    std::error_code ec;
    // A folder that cannot be opened, or an error while advancing, ends the loop quietly through
    // ec.
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const auto name = parse_temporary_name(platform::file_name_text(it->path()));
        // The name is judged before the file system is asked about the entry. Temporaries bearing
        // this process's number are skipped whatever their age, since another thread may be
        // writing them.
        if (!name || name->process_id == process_id() || !is_target(name->target)) continue;
        std::error_code item_error;
        // is_regular_file follows links, so a link to a file would pass without the second test.
        if (!it->is_regular_file(item_error) || it->is_symlink(item_error)) continue;
        const auto changed = fs::last_write_time(it->path(), item_error);
        // A write of another process under way, or a clock that went back: left alone.
        if (item_error || now - changed < STALE_TEMPORARY_AGE) continue;
        fs::remove(it->path(), item_error);
    }
}

void sync_folder(const fs::path& folder) {
    (void)flush_folder(folder);
}

IoStatus flush_folder(const fs::path& folder) {
    // Recorded before the fault is looked up, so a flush the drill makes fail still appears among
    // the steps.
    record(WriteFaultDrill::Step::Kind::FolderFlush, folder);
    if (const auto fault = detail::folder_flush_fault(folder)) return io_failure(*fault);
#ifdef _WIN32
    // MOVEFILE_WRITE_THROUGH has already put the rename on the disk.
    (void)folder;
    return {};
#else
    int fd;
    do {
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return io_failure(std::error_code(errno, std::generic_category()));
    IoStatus flushed;
    // The error is taken from errno before close can overwrite it.
    if (::fsync(fd) != 0) flushed = io_failure(std::error_code(errno, std::generic_category()));
    ::close(fd);
    return flushed;
#endif
}

IoStatus rename_file_replacing(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
    IoStatus moved = move_patiently(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!moved) return moved;
#else
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return io_failure(std::error_code(errno, std::generic_category()));
    }
#endif
    record(WriteFaultDrill::Step::Kind::Rename, from, to);
    return {};
}

IoStatus move_file_replacing(const fs::path& from, const fs::path& to) {
    IoStatus moved = rename_file_replacing(from, to);
    // A failed folder flush does not undo the success: the rename has happened, and reporting
    // failure would make write_file_atomically clean up after a write that took effect.
    if (moved) sync_folder(folder_of(to));
    return moved;
}

IoStatus move_folder(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
    // Without MOVEFILE_REPLACE_EXISTING, which folders do not take.
    IoStatus moved = move_patiently(from, to, MOVEFILE_WRITE_THROUGH);
    if (moved) record(WriteFaultDrill::Step::Kind::Rename, from, to);
    return moved;
#else
    // rename(2) would replace an empty folder at `to`; the contract is that
    // nothing is there, on every platform.
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link whose target is missing also counts as
    // present.
    if (fs::exists(fs::symlink_status(to, ec))) {
        return io_failure(std::make_error_code(std::errc::file_exists));
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return io_failure(std::error_code(errno, std::generic_category()));
    }
    record(WriteFaultDrill::Step::Kind::Rename, from, to);
    sync_folder(folder_of(to));
    return {};
#endif
}

IoStatus write_file_atomically(const fs::path& target, std::string_view bytes) {
    const fs::path temporary = temporary_beside(target);
    auto file = File::create_new(temporary);
    // Nothing is removed here: if the name already existed, the file is not this call's.
    if (!file) return io_failure(file.error());
    IoStatus done = file->write(std::span<const char>(bytes.data(), bytes.size()));
    if (done) done = file->flush_to_disk();
    // Closed even after a failure, but its error is reported only if no earlier one exists. It
    // must precede the rename, because Windows does not move a file held open without delete
    // sharing.
    if (auto closed = file->close(); done && !closed) done = closed;
    if (done) done = move_file_replacing(temporary, target);
    if (!done) {
        // A separate code keeps the error that caused the failure from being replaced by one from
        // the removal.
        std::error_code ignored;
        fs::remove(temporary, ignored);
    }
    return done;
}

}  // namespace kestrin::storage
