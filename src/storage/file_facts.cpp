/*
 * Turns what the system says of an entry or an open handle into one FileFacts, in a Windows half
 * and a POSIX half built alike. In each, facts_of fills the structure and turns a folder away.
 * file_facts reaches it by path and then applies check_own_entry, while File::facts reaches it
 * through the handle already open. facts_settled is common to both halves and works on the numbers
 * alone.
 */
#include "storage/file_facts.h"

#include <algorithm>
#include <cerrno>

#include "storage/file.h"
#include "storage/own_entry.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace kestrin::storage {

#ifdef _WIN32

namespace {

std::error_code last_error() {
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

// FILETIME-style counts of 100 ns since 1601 to nanoseconds since 1970.
std::int64_t unix_ns(std::int64_t ticks_since_1601) {
    // The two epochs lie 134774 days apart, or 11644473600 s at 10,000,000 ticks each. A count of
    // 116444736010000000 is 10,000,000 ticks past 1970, which times 100 gives 1,000,000,000 ns,
    // one second.
    constexpr std::int64_t kEpochDifference = 116444736000000000;
    return (ticks_since_1601 - kEpochDifference) * 100;
}

// Closes the handle on each way out of file_facts. It may be built only once the handle is known
// to be valid, and the error codes are already taken when it runs, so CloseHandle cannot overwrite
// them.
struct HandleCloser {
    HANDLE handle;
    ~HandleCloser() { CloseHandle(handle); }
};

IoExpected<FileFacts> facts_of(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return io_failure(last_error());
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return io_failure(std::make_error_code(std::errc::is_a_directory));
    }
    // Asked for separately because BY_HANDLE_FILE_INFORMATION carries no change time.
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
        return io_failure(last_error());
    }

    FileFacts facts;
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    facts.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    facts.modified_ns = unix_ns(basic.LastWriteTime.QuadPart);
    facts.changed_ns = unix_ns(basic.ChangeTime.QuadPart);
    facts.device = info.dwVolumeSerialNumber;
    facts.id_low = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    // ReFS names files by 128 bits; where the system says so, use all of them.
    FILE_ID_INFO id{};
    // A failure here is no error: the 32-bit serial number and the 64-bit index set above then
    // stand, with id_high left at 0.
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
        facts.device = id.VolumeSerialNumber;
        std::uint64_t halves[2];
        static_assert(sizeof halves == sizeof id.FileId.Identifier);
        std::copy_n(id.FileId.Identifier, sizeof halves, reinterpret_cast<BYTE*>(halves));
        facts.id_low = halves[0];
        facts.id_high = halves[1];
    }
    return facts;
}

}  // namespace

IoExpected<FileFacts> file_facts(const std::filesystem::path& path) {
    // Opened for its attributes only, sharing everything, so that a file the
    // game holds open can still be looked at; the entry itself, not where a
    // link there leads.
    HANDLE handle = CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return io_failure(last_error());
    const HandleCloser closer{handle};
    // Comes before the entry check so that a folder, which FILE_FLAG_BACKUP_SEMANTICS lets the
    // call above open, is reported as is_a_directory rather than as a FileRefusal.
    auto facts = facts_of(handle);
    if (!facts) return facts;
    if (auto own = detail::check_own_entry(handle, false); !own) return io_failure(own.error());
    return facts;
}

IoExpected<FileFacts> File::facts() const {
    return facts_of(handle_);
}

#else

namespace {

std::int64_t unix_ns(const timespec& time) {
    // Widened before multiplying, so a 32-bit time_t cannot overflow. Times before 1970 work too:
    // -1 s with 500,000,000 ns gives -500,000,000.
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

IoExpected<FileFacts> facts_of(const struct stat& info) {
    if (S_ISDIR(info.st_mode)) return io_failure(std::make_error_code(std::errc::is_a_directory));
    FileFacts facts;
    facts.size = static_cast<std::uint64_t>(info.st_size);
    facts.modified_ns = unix_ns(info.st_mtim);
    facts.changed_ns = unix_ns(info.st_ctim);
    facts.device = static_cast<std::uint64_t>(info.st_dev);
    facts.id_low = static_cast<std::uint64_t>(info.st_ino);
    return facts;
}

std::error_code last_error() {
    return std::error_code(errno, std::generic_category());
}

}  // namespace

IoExpected<FileFacts> file_facts(const std::filesystem::path& path) {
    struct stat info {};
    // lstat rather than stat, so that a link is still seen as a link by check_own_entry below.
    if (::lstat(path.c_str(), &info) != 0) return io_failure(last_error());
    auto facts = facts_of(info);
    if (!facts) return facts;
    if (auto own = detail::check_own_entry(info, false); !own) return io_failure(own.error());
    return facts;
}

IoExpected<FileFacts> File::facts() const {
    struct stat info {};
    if (::fstat(handle_, &info) != 0) return io_failure(last_error());
    return facts_of(info);
}

#endif

bool facts_settled(const FileFacts& facts, std::chrono::system_clock::time_point taken_at) {
    const std::int64_t taken_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(taken_at.time_since_epoch()).count();
    const std::int64_t settle_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(FACTS_SETTLE_TIME).count();
    // The later of the two counts, because a program can set the modification time back, which
    // itself moves the change time.
    const std::int64_t last_change = std::max(facts.modified_ns, facts.changed_ns);
    // With facts taken at 10 s and a settle time of 3 s, a last change at exactly 7 s is settled
    // and one a nanosecond later is not.
    return last_change <= taken_ns - settle_ns;
}

}  // namespace kestrin::storage
