/*
 * Wraps Windows handles and POSIX descriptors in two move-only owners, one for reading and one for
 * writing new files. Both store the handle as an integer, with kClosed marking an object that owns
 * nothing; moving, closing and destruction all rely on that mark to close each handle once.
 * Failures come back as the system's text, and only NewFile::create adds the path, so callers of
 * the other operations must supply that context themselves.
 */
#include "platform/file_handles.h"

#include <algorithm>
#include <utility>

#include "platform/paths.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace kestrin::platform {
namespace {

// Must match the initial value of handle_ in the header.
constexpr std::intptr_t kClosed = -1;

std::string describe(const char* action, const std::filesystem::path& path) {
    return std::string(action) + " " + path_display(path) + ": " + last_system_error_text();
}

#ifdef _WIN32
HANDLE as_handle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}
// Maps the Windows failure value to kClosed, so the rest of the code has one value to test.
std::intptr_t from_handle(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? kClosed : reinterpret_cast<std::intptr_t>(handle);
}
bool close_handle(std::intptr_t handle) {
    return CloseHandle(as_handle(handle)) != 0;
}
#else
bool close_handle(std::intptr_t handle) {
    // After a failed close the descriptor is gone anyway; retrying could close another's.
    return ::close(static_cast<int>(handle)) == 0;
}
#endif

}  // namespace

Expected<ReadFile> ReadFile::open(const std::filesystem::path& path) {
#ifdef _WIN32
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fail(last_system_error_text());
    return ReadFile(from_handle(handle));
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(last_system_error_text());
    // POSIX lets a directory be opened read-only, and the failure would only show at the first
    // read; checking here reports it at opening.
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        // Set after the close, which may itself change errno, so that the text describes the
        // directory error.
        errno = EISDIR;
        return fail(last_system_error_text());
    }
    return ReadFile(fd);
#endif
}

// The source is left as kClosed, so its destructor does not close the handle that now belongs
// here.
ReadFile::ReadFile(ReadFile&& other) noexcept : handle_(std::exchange(other.handle_, kClosed)) {}

ReadFile& ReadFile::operator=(ReadFile&& other) noexcept {
    // Without this test, moving an object onto itself would close its handle and then keep the
    // dead value.
    if (this != &other) {
        if (handle_ != kClosed) close_handle(handle_);
        handle_ = std::exchange(other.handle_, kClosed);
    }
    return *this;
}

ReadFile::~ReadFile() {
    if (handle_ != kClosed) close_handle(handle_);
}

Expected<std::size_t> ReadFile::read(std::span<char> buffer) {
#ifdef _WIN32
    DWORD got = 0;
    // The Windows call takes a 32-bit count, so one read is capped at 1 GiB: a 3 GiB buffer is
    // filled only in part. A short read is therefore no sign of the end; only 0 for a non-empty
    // buffer is.
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    // The leading :: reaches the Windows function, since the plain name means this class here.
    if (!::ReadFile(as_handle(handle_), buffer.data(), wanted, &got, nullptr)) {
        return fail(last_system_error_text());
    }
    return static_cast<std::size_t>(got);
#else
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
        if (got >= 0) return static_cast<std::size_t>(got);
        // A signal that interrupts the call before any data arrives is no failure, so the read is
        // repeated.
        if (errno != EINTR) return fail(last_system_error_text());
    }
#endif
}

// The offset may be negative when counted from the current position or the end; seeking 0 from End
// yields the file's size.
Expected<std::int64_t> ReadFile::seek(std::int64_t offset, From from) {
#ifdef _WIN32
    const DWORD method = from == From::Start     ? FILE_BEGIN
                         : from == From::Current ? FILE_CURRENT
                                                 : FILE_END;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    if (!SetFilePointerEx(as_handle(handle_), distance, &position, method)) {
        return fail(last_system_error_text());
    }
    return static_cast<std::int64_t>(position.QuadPart);
#else
    const int whence = from == From::Start ? SEEK_SET : from == From::Current ? SEEK_CUR : SEEK_END;
    const off_t position = ::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), whence);
    if (position < 0) return fail(last_system_error_text());
    return static_cast<std::int64_t>(position);
#endif
}

Expected<NewFile> NewFile::create(const std::filesystem::path& path, bool executable) {
#ifdef _WIN32
    (void)executable;
    // CREATE_NEW fails on any existing name, a link's included.
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fail(describe("creating", path));
    return NewFile(from_handle(handle));
#else
    // O_EXCL fails on any existing name, a dangling link's included.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          executable ? 0755 : 0644);
    if (fd < 0) return fail(describe("creating", path));
    return NewFile(fd);
#endif
}

NewFile::NewFile(NewFile&& other) noexcept : handle_(std::exchange(other.handle_, kClosed)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        if (handle_ != kClosed) close_handle(handle_);
        handle_ = std::exchange(other.handle_, kClosed);
    }
    return *this;
}

NewFile::~NewFile() {
    if (handle_ != kClosed) close_handle(handle_);
}

// The system may accept only part of the bytes, so the span shrinks by what was written until it
// is empty: if 4096 of 10000 go out, the next pass offers 5904. After a failure, the file may hold
// a leading part of the data. An empty span succeeds without a system call.
Status NewFile::write(std::span<const char> bytes) {
    if (handle_ == kClosed) return fail("the file is closed");
    // Each pass writes something or fails: bounded by the size of `bytes`.
    while (!bytes.empty()) {
#ifdef _WIN32
        DWORD written = 0;
        const auto wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!::WriteFile(as_handle(handle_), bytes.data(), wanted, &written, nullptr)) {
            return fail(last_system_error_text());
        }
#else
        const ssize_t written = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
        if (written < 0) {
            // Nothing was written, so the same bytes are offered again.
            if (errno == EINTR) continue;
            return fail(last_system_error_text());
        }
#endif
        // Without this, a call that makes no progress would repeat for ever.
        if (written == 0) return fail("the system wrote nothing");
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

Status NewFile::close() {
    if (handle_ == kClosed) return {};
    // The handle is marked closed before the result is known, so neither a second close() nor the
    // destructor touches it again, even after a failure. Closing twice therefore reports success
    // the second time.
    const bool closed = close_handle(std::exchange(handle_, kClosed));
    if (!closed) return fail(last_system_error_text());
    return {};
}

}  // namespace kestrin::platform
