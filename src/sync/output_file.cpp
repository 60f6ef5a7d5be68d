/*
 * Wraps one system file handle, with a Windows and a POSIX version of the calls and shared move
 * operations. A handle has a single owner, and kClosed marks an object that owns none, so closing
 * or destroying it again does nothing. Callers write in order and then call close(), since the
 * destructor has no way to report a failure.
 */
#include "sync/output_file.h"

#include <cerrno>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kestrin::sync {
namespace {

#ifdef _WIN32
// INVALID_HANDLE_VALUE is an integer cast to a pointer, which cannot initialise a constexpr.
void* const kClosed = INVALID_HANDLE_VALUE;
#else
constexpr int kClosed = -1;
#endif

}  // namespace

#ifdef _WIN32

Expected<OutputFile> OutputFile::create(const std::filesystem::path& path) {
    // Others may open the file for reading while it is written, but not for writing or deleting.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fail(last_system_error_text());
    return OutputFile(handle);
}

Status OutputFile::write_all(const char* data, std::size_t size) {
    while (size > 0) {
        // WriteFile takes a 32-bit count, so large buffers go in pieces: 3 GiB takes at least
        // three calls of 1 GiB.
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(handle_, data, chunk, &written, nullptr))
            return fail(last_system_error_text());
        if (written == 0) return fail("no bytes were written");
        data += written;
        size -= written;
    }
    return {};
}

void OutputFile::release() noexcept {
    if (handle_ != kClosed) CloseHandle(handle_);
    handle_ = kClosed;
}

Status OutputFile::close() {
    // The member is cleared before the handle is closed, so the destructor cannot close it a
    // second time even when this call fails.
    const HANDLE handle = std::exchange(handle_, kClosed);
    if (handle != kClosed && !CloseHandle(handle)) return fail(last_system_error_text());
    return {};
}

#else

Expected<OutputFile> OutputFile::create(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(last_system_error_text());
    return OutputFile(fd);
}

Status OutputFile::write_all(const char* data, std::size_t size) {
    while (size > 0) {
        // A write may take only part of the data: if 40000 of 65536 bytes are accepted, the next
        // pass offers the remaining 25536.
        const ssize_t written = ::write(handle_, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(last_system_error_text());
        }
        // Without this, a write that accepts nothing would leave size unchanged and the loop would
        // never end.
        if (written == 0) return fail("no bytes were written");
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

void OutputFile::release() noexcept {
    if (handle_ != kClosed) ::close(handle_);
    handle_ = kClosed;
}

Status OutputFile::close() {
    const int fd = std::exchange(handle_, kClosed);
    // Linux releases the descriptor even when close reports an error, so no retry.
    if (fd != kClosed && ::close(fd) != 0) return fail(last_system_error_text());
    return {};
}

#endif

OutputFile::OutputFile(OutputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        // The file held so far is closed before its handle is overwritten, or it would leak; an
        // error from that close is dropped.
        release();
        handle_ = std::exchange(other.handle_, kClosed);
    }
    return *this;
}

OutputFile::~OutputFile() {
    release();
}

}  // namespace kestrin::sync
