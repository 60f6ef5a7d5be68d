/*
 * Wraps one system file handle for writing, reading and flushing, with a Win32 and a POSIX branch
 * behind the same methods. The opening functions hand the handle to a File, and for
 * Entry::own_file check what was opened before contents are changed. Written bytes pass from write
 * through write_through_drill to write_to_system; a fault obtained at opening can cut them short
 * or make flush_to_disk fail. A writer that needs its data on the disk calls flush_to_disk and
 * then close, since the destructor discards errors.
 */
#include "storage/file.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "storage/own_entry.h"
#include "storage/write_faults.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kestrin::storage {
namespace {

#ifdef _WIN32
// Not constexpr, because INVALID_HANDLE_VALUE is an integer cast to a pointer and so no constant
// expression.
void* const kClosed = INVALID_HANDLE_VALUE;

// Call it straight after the call that failed: a later system call may replace the stored error.
std::error_code last_error() {
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}
#else
constexpr int kClosed = -1;

// std::errc values are errno values, so codes made here can be compared with them, as open_own
// does.
std::error_code last_error() {
    return std::error_code(errno, std::generic_category());
}
#endif

// Larger requests are split; every system takes this much in one call.
constexpr std::size_t kMaxSystemChunk = std::size_t{1} << 30;
// How much a file written with write_back_as_written gathers before the
// system is asked to start writing it out.
constexpr std::uint64_t kWriteBackEvery = std::uint64_t{8} << 20;

// Gives refusals a category of their own, so they travel in the same error_code as system errors
// and is_file_refusal can still tell them apart.
class RefusalCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "kestrin.storage"; }
    std::string message(int value) const override {
        // Without a default label a compiler can warn when a new refusal has no text; a value
        // outside the enum falls through to "refused".
        switch (static_cast<FileRefusal>(value)) {
            case FileRefusal::not_a_regular_file:
                return "not a regular file (a link, folder, FIFO, device or socket)";
            case FileRefusal::has_other_names:
                return "the file has other names (hard links)";
        }
        return "refused";
    }
};

const RefusalCategory& refusal_category() {
    // Error categories compare by address, so there must be one object; a local static is built
    // once, on first use, even with several threads.
    static const RefusalCategory category;
    return category;
}

}  // namespace

std::error_code make_error_code(FileRefusal refusal) {
    // An error_code with value 0 tests as "no error", so a refusal needs a nonzero number to be
    // seen by such a test.
    return {static_cast<int>(refusal), refusal_category()};
}

bool is_file_refusal(const std::error_code& code) {
    return code.category() == refusal_category();
}

File::File(Handle handle, std::shared_ptr<Fault> fault)
    : handle_(handle), fault_(std::move(fault)) {}

#ifdef _WIN32

// A reparse point whose tag says it stands for another name, as
// IsReparseTagNameSurrogate tells.
constexpr DWORD kNameSurrogateBit = 0x20000000;

// The rules are stricter for writing: then a reparse point of any kind and a second hard link are
// refused. For reading, hard links pass, and so does a reparse point that does not stand for
// another name.
IoStatus detail::check_own_entry(void* handle, bool writing) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return io_failure(last_error());
    // Pipes and consoles are handles too, but not of the disk type; folders are, so they need the
    // attribute test.
    if (GetFileType(handle) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return io_failure(FileRefusal::not_a_regular_file);
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        // A tag that cannot be read is treated like a link, so doubt ends in refusal.
        if (writing ||
            !GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) ||
            (tag.ReparseTag & kNameSurrogateBit) != 0) {
            return io_failure(FileRefusal::not_a_regular_file);
        }
    }
    // Writing through one name would change what the other names show, while reading alters
    // nothing.
    if (writing && info.nNumberOfLinks > 1) return io_failure(FileRefusal::has_other_names);
    return {};
}

EntryKind entry_kind(const std::filesystem::path& path) {
    // Backup semantics are needed to open a folder at all, and the reparse flag opens a link
    // instead of its target. Asking for attributes alone, with full sharing, disturbs other users
    // of the file little.
    HANDLE handle = CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Only a missing name or path counts as none. Another failure, such as denied access,
        // gives other, so an entry that cannot be examined is not taken for a free name.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? EntryKind::none
                                                                              : EntryKind::other;
    }
    // Judged by the rules for writing, so a file with a second hard link is reported as other.
    const IoStatus own = detail::check_own_entry(handle, true);
    CloseHandle(handle);
    return own ? EntryKind::own_file : EntryKind::other;
}

IoExpected<File> File::create(const std::filesystem::path& path, Entry entry) {
    // Opened without following a link, then looked at: a link is refused, a
    // file is truncated.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return io_failure(last_error());
    // The File owns the handle from here on, so the early returns below close it.
    File file(handle, detail::drill_fault_for(path));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return io_failure(last_error());
    // Refused for both kinds of Entry, with the error that O_NOFOLLOW produces for a link in the
    // POSIX branch.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return io_failure(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    }
    if (entry == Entry::own_file) {
        if (auto own = detail::check_own_entry(handle, true); !own) return io_failure(own.error());
    }
    // Cuts the file at the current position, which is 0 just after opening, and so empties it.
    // CREATE_ALWAYS would have emptied it before the checks.
    if (!SetEndOfFile(handle)) return io_failure(last_error());
    return file;
}

IoExpected<File> File::create_new(const std::filesystem::path& path, Access) {
    // Access is what the folder's permissions give; Windows has no umask to narrow.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return io_failure(last_error());
    return File(handle, detail::drill_fault_for(path));
}

IoExpected<File> File::open_append(const std::filesystem::path& path, Entry entry) {
    HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return io_failure(last_error());
    File file(handle, detail::drill_fault_for(path));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return io_failure(last_error());
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return io_failure(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    }
    if (entry == Entry::own_file) {
        if (auto own = detail::check_own_entry(handle, true); !own) return io_failure(own.error());
    }
    LARGE_INTEGER none{};
    // The position is set once, and later writes carry on from it; O_APPEND in the POSIX branch
    // goes to the end at each write instead.
    if (!SetFilePointerEx(handle, none, nullptr, FILE_END)) return io_failure(last_error());
    return file;
}

IoExpected<File> File::open_read(const std::filesystem::path& path, Entry entry) {
    // Sharing deletion as well lets others rename or replace the file while it is being read.
    const auto open = [&path](DWORD flags) {
        return CreateFileW(path.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | flags,
                           nullptr);
    };
    if (entry == Entry::any) {
        HANDLE handle = open(0);
        if (handle == INVALID_HANDLE_VALUE) return io_failure(last_error());
        // Files opened for reading carry no fault, so drills do not touch them.
        return File(handle, nullptr);
    }
    HANDLE handle = open(FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE) return io_failure(last_error());
    File file(handle, nullptr);
    if (auto own = detail::check_own_entry(handle, false); !own) return io_failure(own.error());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return io_failure(last_error());
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return file;
    // A reparse point that is the file itself (check_own let it through):
    // read what the system serves for it, not the reparse data.
    file.release();
    handle = open(0);
    if (handle == INVALID_HANDLE_VALUE) return io_failure(last_error());
    file = File(handle, nullptr);
    // The second open went by name again and followed reparse points, so the new handle's type is
    // tested anew.
    if (GetFileType(handle) != FILE_TYPE_DISK) return io_failure(FileRefusal::not_a_regular_file);
    return file;
}

IoStatus File::write_to_system(std::span<const char> bytes) {
    while (!bytes.empty()) {
        // DWORD has 32 bits; the cap of 1 GiB keeps the cast from losing high bits. A 3 GiB span
        // takes at least three rounds.
        const DWORD chunk = static_cast<DWORD>(std::min(bytes.size(), kMaxSystemChunk));
        DWORD written = 0;
        if (!WriteFile(handle_, bytes.data(), chunk, &written, nullptr))
            return io_failure(last_error());
        // Success with nothing written would otherwise repeat the same request for ever.
        if (written == 0) return io_failure(std::make_error_code(std::errc::io_error));
        bytes = bytes.subspan(written);
    }
    return {};
}

IoExpected<std::size_t> File::read(std::span<char> bytes) {
    // One call may return fewer bytes than the span holds, and no more than 1 GiB, so a caller
    // wanting a full buffer must loop. For a non-empty span, 0 means the end of the file.
    const DWORD chunk = static_cast<DWORD>(std::min(bytes.size(), kMaxSystemChunk));
    DWORD got = 0;
    if (!ReadFile(handle_, bytes.data(), chunk, &got, nullptr)) return io_failure(last_error());
    return static_cast<std::size_t>(got);
}

IoExpected<std::size_t> File::read_at(std::uint64_t offset, std::span<char> bytes) {
    const DWORD chunk = static_cast<DWORD>(std::min(bytes.size(), kMaxSystemChunk));
    OVERLAPPED at{};
    // The offset travels in two halves: 5 GiB is 0x140000000, so Offset gets 0x40000000 and
    // OffsetHigh gets 1.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    // On a handle opened for synchronous use, as here, this also moves the file position, which
    // pread does not; mixing read and read_at therefore differs between the platforms.
    if (!ReadFile(handle_, bytes.data(), chunk, &got, &at)) {
        // With an explicit offset Windows reports the end of the file as an error; it becomes 0
        // bytes, as pread gives.
        if (GetLastError() == ERROR_HANDLE_EOF) return std::size_t{0};
        return io_failure(last_error());
    }
    return static_cast<std::size_t>(got);
}

IoExpected<std::uint64_t> File::size() {
    LARGE_INTEGER length;
    if (!GetFileSizeEx(handle_, &length)) return io_failure(last_error());
    return static_cast<std::uint64_t>(length.QuadPart);
}

IoExpected<std::uint64_t> File::seek(std::int64_t offset, From from) {
    const DWORD method = from == From::Start     ? FILE_BEGIN
                         : from == From::Current ? FILE_CURRENT
                                                 : FILE_END;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    // The result is the new position counted from the start, so seek(0, From::Current) tells where
    // the file stands.
    if (!SetFilePointerEx(handle_, distance, &position, method)) return io_failure(last_error());
    return static_cast<std::uint64_t>(position.QuadPart);
}

IoStatus File::flush_to_disk() {
    // A drill's failure comes before the system call, so such a flush is neither carried out nor
    // recorded.
    if (fault_ && fault_->flushes_fail) return io_failure(fault_->error);
    if (!FlushFileBuffers(handle_)) return io_failure(last_error());
    note_flush();
    return {};
}

// Windows has no call that starts the write-back without waiting for it.
void File::start_write_back() noexcept {}

// Drops any error from closing, which is what the destructor and move assignment need; close is
// the variant that reports it.
void File::release() noexcept {
    if (handle_ != kClosed) CloseHandle(handle_);
    handle_ = kClosed;
}

IoStatus File::close() {
    // Marked closed before the call, so that after a failed close the destructor does not try the
    // same handle again.
    const HANDLE handle = std::exchange(handle_, kClosed);
    if (handle != kClosed && !CloseHandle(handle)) return io_failure(last_error());
    return {};
}

#else

namespace {

// Returns a bare descriptor that the caller must wrap in a File or close. The mode matters only
// when O_CREAT creates the file, and the umask narrows it.
IoExpected<int> open_retrying(const std::filesystem::path& path, int flags, mode_t mode = 0666) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return io_failure(last_error());
    return fd;
}

// The rules of Entry::own_file for a descriptor opened on the entry itself.
IoStatus check_own(int fd, bool writing) {
    struct stat info {};
    // Asks about the descriptor, not the path, so the answer concerns the file actually opened
    // even if the name has since changed.
    if (::fstat(fd, &info) != 0) return io_failure(last_error());
    return detail::check_own_entry(info, writing);
}

// Opens the entry itself for Entry::own_file, without waiting: a FIFO opens
// at once (or, for writing without a reader, not at all), and is then refused
// by check_own like anything else that is not a regular file of its own.
IoExpected<int> open_own(const std::filesystem::path& path, int flags, bool writing) {
    auto fd = open_retrying(path, flags | O_NOFOLLOW | O_NONBLOCK);
    if (!fd) {
        // A link at the name (ELOOP), or a FIFO that no one reads (ENXIO).
        if (fd.error() == std::errc::too_many_symbolic_link_levels ||
            fd.error() == std::errc::no_such_device_or_address) {
            return io_failure(FileRefusal::not_a_regular_file);
        }
        return io_failure(fd.error());
    }
    IoStatus own = check_own(*fd, writing);
    // O_NONBLOCK served the opening alone; it is cleared while the other status flags stay, so
    // later reads and writes behave as on a plain open.
    const int status = own ? ::fcntl(*fd, F_GETFL) : -1;
    if (!own || status < 0 || ::fcntl(*fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        // Taken before close, which may overwrite errno. If check_own refused, its own error is
        // passed on instead.
        const std::error_code error = own ? last_error() : own.error();
        ::close(*fd);
        return io_failure(error);
    }
    return fd;
}

}  // namespace

IoStatus detail::check_own_entry(const struct stat& info, bool writing) {
    if (!S_ISREG(info.st_mode)) return io_failure(FileRefusal::not_a_regular_file);
    // st_nlink counts the names of the file, so 2 means that a write here would also show under
    // another one.
    if (writing && info.st_nlink > 1) return io_failure(FileRefusal::has_other_names);
    return {};
}

EntryKind entry_kind(const std::filesystem::path& path) {
    struct stat info {};
    // lstat describes a link itself, so a link is reported as other whatever it points to.
    if (::lstat(path.c_str(), &info) != 0) {
        // ENOTDIR means that a leading part of the path is not a folder, so nothing can exist
        // under this name.
        return errno == ENOENT || errno == ENOTDIR ? EntryKind::none : EntryKind::other;
    }
    return detail::check_own_entry(info, true) ? EntryKind::own_file : EntryKind::other;
}

IoExpected<File> File::create(const std::filesystem::path& path, Entry entry) {
    if (entry == Entry::own_file) {
        // Truncated only once it is known to be a file of its own.
        auto fd = open_own(path, O_WRONLY | O_CREAT, true);
        if (!fd) return io_failure(fd.error());
        File file(*fd, detail::drill_fault_for(path));
        // The File already owns the descriptor, so a failure returned from this loop closes it; an
        // interrupted call is repeated.
        while (::ftruncate(*fd, 0) != 0) {
            if (errno != EINTR) return io_failure(last_error());
        }
        return file;
    }
    // O_TRUNC empties an existing file during the open itself. In this mode hard links are not
    // looked at, so the contents go for the file's other names too.
    auto fd = open_retrying(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
    if (!fd) return io_failure(fd.error());
    return File(*fd, detail::drill_fault_for(path));
}

IoExpected<File> File::create_new(const std::filesystem::path& path, Access access) {
    // O_CREAT with O_EXCL fails if anything has the name, a dangling link included, so an existing
    // file is never reused. owner_only leaves group and others without access from the moment of
    // creation.
    auto fd = open_retrying(path, O_WRONLY | O_CREAT | O_EXCL,
                            access == Access::owner_only ? 0600 : 0666);
    if (!fd) return io_failure(fd.error());
    return File(*fd, detail::drill_fault_for(path));
}

IoExpected<File> File::open_append(const std::filesystem::path& path, Entry entry) {
    // O_APPEND moves to the end at each write, even if another writer has made the file longer.
    // O_CREAT is absent, so a missing file is an error.
    auto fd = entry == Entry::own_file ? open_own(path, O_WRONLY | O_APPEND, true)
                                       : open_retrying(path, O_WRONLY | O_APPEND | O_NOFOLLOW);
    if (!fd) return io_failure(fd.error());
    return File(*fd, detail::drill_fault_for(path));
}

IoExpected<File> File::open_read(const std::filesystem::path& path, Entry entry) {
    // Without Entry::own_file links are followed, unlike in the functions that open for writing.
    auto fd =
        entry == Entry::own_file ? open_own(path, O_RDONLY, false) : open_retrying(path, O_RDONLY);
    if (!fd) return io_failure(fd.error());
    File file(*fd, nullptr);
    // A folder opens for reading here but is not a file; say so now.
    struct stat info {};
    if (::fstat(*fd, &info) != 0) return io_failure(last_error());
    if (S_ISDIR(info.st_mode)) return io_failure(std::make_error_code(std::errc::is_a_directory));
    // Files are read front to back: a larger read-ahead keeps a cold disk busy
    // while the last chunk is hashed (FILE_FLAG_SEQUENTIAL_SCAN on Windows).
    // Only a hint: a system that ignores it reads as before.
    (void)::posix_fadvise(*fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return file;
}

IoStatus File::write_to_system(std::span<const char> bytes) {
    while (!bytes.empty()) {
        const ssize_t written =
            ::write(handle_, bytes.data(), std::min(bytes.size(), kMaxSystemChunk));
        if (written < 0) {
            // The signal came before a byte was taken, so the same span is tried again.
            if (errno == EINTR) continue;
            return io_failure(last_error());
        }
        if (written == 0) return io_failure(std::make_error_code(std::errc::io_error));
        // A short write is no error: if 1000 of 4096 bytes were taken, the next round offers the
        // remaining 3096.
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

IoExpected<std::size_t> File::read(std::span<char> bytes) {
    for (;;) {
        // Like its Windows counterpart it may return less than asked; only an interrupted call is
        // repeated, not a short one.
        const ssize_t got = ::read(handle_, bytes.data(), std::min(bytes.size(), kMaxSystemChunk));
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return io_failure(last_error());
    }
}

IoExpected<std::size_t> File::read_at(std::uint64_t offset, std::span<char> bytes) {
    for (;;) {
        // pread takes its own offset and leaves the position used by read and write alone.
        const ssize_t got = ::pread(handle_, bytes.data(), std::min(bytes.size(), kMaxSystemChunk),
                                    static_cast<off_t>(offset));
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return io_failure(last_error());
    }
}

IoExpected<std::uint64_t> File::size() {
    struct stat info {};
    if (::fstat(handle_, &info) != 0) return io_failure(last_error());
    return static_cast<std::uint64_t>(info.st_size);
}

IoExpected<std::uint64_t> File::seek(std::int64_t offset, From from) {
    const int whence = from == From::Start ? SEEK_SET : from == From::Current ? SEEK_CUR : SEEK_END;
    // Going beyond the end is allowed and does not lengthen the file until something is written
    // there.
    const off_t position = ::lseek(handle_, static_cast<off_t>(offset), whence);
    if (position < 0) return io_failure(last_error());
    return static_cast<std::uint64_t>(position);
}

IoStatus File::flush_to_disk() {
    if (fault_ && fault_->flushes_fail) return io_failure(fault_->error);
    // Not tried again on failure: Linux may report a write-back error once and then treat the
    // pages as clean, so a second fsync could succeed without the data being on the disk.
    if (::fsync(handle_) != 0) return io_failure(last_error());
    note_flush();
    return {};
}

// Gives no durability: neither the file's metadata nor the drive's cache is flushed, so
// flush_to_disk is still needed. On POSIX systems other than Linux it does nothing.
void File::start_write_back() noexcept {
#ifdef __linux__
    // The whole file: pages already on their way are skipped. Errors surface
    // at flush_to_disk.
    (void)::sync_file_range(handle_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

void File::release() noexcept {
    if (handle_ != kClosed) ::close(handle_);
    handle_ = kClosed;
}

IoStatus File::close() {
    const int fd = std::exchange(handle_, kClosed);
    // Linux releases the descriptor even when close reports an error, so no retry.
    if (fd != kClosed && ::close(fd) != 0) return io_failure(last_error());
    return {};
}

#endif

// Called after a flush that succeeded. The path recorded is the one kept in the fault, and without
// a fault that asks for records nothing happens.
void File::note_flush() const {
    if (fault_ && fault_->records) {
        detail::record_step({WriteFaultDrill::Step::Kind::FileFlush, fault_->path, {}});
    }
}

// Counting starts with the next write, but the first start_write_back on Linux covers the whole
// file, earlier bytes included.
void File::write_back_as_written() {
    write_back_ = true;
}

IoStatus File::write(std::span<const char> bytes) {
    IoStatus written = write_through_drill(bytes);
    if (written && write_back_) {
        // Counts bytes since the last start. With writes of 3 MiB the count goes 3, 6, 9; the
        // third passes 8 MiB, starts the write-back and resets the count to 0, not to the 1 MiB of
        // excess.
        not_yet_sent_ += bytes.size();
        if (not_yet_sent_ >= kWriteBackEvery) {
            start_write_back();
            not_yet_sent_ = 0;
        }
    }
    return written;
}

IoStatus File::write_through_drill(std::span<const char> bytes) {
    if (!fault_) return write_to_system(bytes);
    // A drill is in force: the file is cut the way a FailAfterBytes sink cuts.
    struct SystemSink final : ByteSink {
        // Leads to write_to_system and not to write, which would come back into this function.
        File& file;
        explicit SystemSink(File& f) : file(f) {}
        IoStatus write(std::span<const char> part) override { return file.write_to_system(part); }
    } system(*this);
    // With a limit of 100 and 70 bytes written, 30 may still pass. The comparison keeps the
    // unsigned subtraction from wrapping to a huge room once the limit is reached.
    const std::uint64_t room = fault_->limit > written_ ? fault_->limit - written_ : 0;
    FailAfterBytes cut(system, room, fault_->error);
    auto written = cut.write(bytes);
    // The sink lives for one call, so written_ carries the total across calls. It grows even when
    // the write fails, because the bytes before the cut did reach the system.
    written_ += cut.passed();
    return written;
}

// The source keeps the closed value, so its destructor leaves the handle alone; the counters come
// along so that a drill's limit and the write-back rhythm continue.
File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)),
      fault_(std::move(other.fault_)),
      written_(other.written_),
      write_back_(other.write_back_),
      not_yet_sent_(other.not_yet_sent_) {}

File& File::operator=(File&& other) noexcept {
    // Without this test a self-assignment would close the very handle it is meant to keep.
    if (this != &other) {
        // The file held until now is closed first and an error from that is lost, so call close
        // beforehand if it matters.
        release();
        handle_ = std::exchange(other.handle_, kClosed);
        fault_ = std::move(other.fault_);
        written_ = other.written_;
        write_back_ = other.write_back_;
        not_yet_sent_ = other.not_yet_sent_;
    }
    return *this;
}

File::~File() {
    release();
}

}  // namespace kestrin::storage
