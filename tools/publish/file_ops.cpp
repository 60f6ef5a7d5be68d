#include "file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/paths.h"
#include "sync/blake3_hasher.h"

namespace kestrin::tools {
namespace {

constexpr std::size_t kChunk = 1 << 20;

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now so that a failing close is seen.
    int close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

std::string error_text(int code) {
    return system_error_text(std::error_code(code, std::generic_category()));
}

std::string failure(std::string_view action, const std::filesystem::path& path, int code) {
    return std::string(action) + " " + platform::path_display(path) + ": " + error_text(code);
}

Status write_all(int fd, const char* data, std::size_t size, const std::filesystem::path& path) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(failure("writing", path, n < 0 ? errno : EIO));
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

// Reads the whole file in chunks, handing each to `consume`.
template <class Consume>
Expected<HashedFile> stream_file(const std::filesystem::path& path, const ByteProgress& progress,
                                 Consume&& consume) {
    Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return fail(failure("reading", path, errno));
    sync::Blake3Hasher hasher;
    std::vector<char> buffer(kChunk);
    HashedFile result;
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(failure("reading", path, errno));
        if (n == 0) break;
        hasher.update(buffer.data(), static_cast<std::size_t>(n));
        if (auto written = consume(buffer.data(), static_cast<std::size_t>(n)); !written) {
            return std::unexpected(written.error());
        }
        result.size += static_cast<std::uint64_t>(n);
        if (progress) progress(result.size);
    }
    result.blake3_hex = hasher.finalize_hex();
    return result;
}

}  // namespace

Expected<HashedFile> hash_file(const std::filesystem::path& path, const ByteProgress& progress) {
    return stream_file(path, progress, [](const char*, std::size_t) { return Status{}; });
}

Expected<HashedFile> copy_and_hash(const std::filesystem::path& from,
                                   const std::filesystem::path& to, const ByteProgress& progress) {
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out.valid()) return fail(failure("creating", to, errno));
    auto hashed = stream_file(from, progress, [&](const char* data, std::size_t size) {
        return write_all(out.get(), data, size, to);
    });
    if (!hashed) return hashed;
    if (::fsync(out.get()) != 0) return fail(failure("writing", to, errno));
    if (out.close() != 0) return fail(failure("writing", to, errno));
    return hashed;
}

Status write_durably(const std::filesystem::path& path, std::string_view bytes) {
    Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out.valid()) return fail(failure("creating", path, errno));
    if (auto written = write_all(out.get(), bytes.data(), bytes.size(), path); !written)
        return written;
    if (::fsync(out.get()) != 0) return fail(failure("writing", path, errno));
    if (out.close() != 0) return fail(failure("writing", path, errno));
    return {};
}

void sync_folder(const std::filesystem::path& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) ::fsync(dir.get());
}

std::uint64_t link_count(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return static_cast<std::uint64_t>(info.st_nlink);
}

}  // namespace kestrin::tools
