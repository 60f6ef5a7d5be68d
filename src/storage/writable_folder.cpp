/*
 * Proves that a folder takes files by putting a small probe file through creation, writing and
 * closing, then removes it and reports the first failure.
 */
#include "storage/writable_folder.h"

#include <string_view>
#include <system_error>

#include "storage/durable_write.h"
#include "storage/file.h"

namespace kestrin::storage {

IoStatus ensure_writable_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return io_failure(error);
    const std::filesystem::path probe = temporary_beside(folder / ".write-check");
    auto file = File::create_new(probe);
    if (!file) return io_failure(file.error());
    constexpr std::string_view kProbeBytes = "kestrin";
    IoStatus written = file->write(kProbeBytes);
    // Closed even after a failed write, and before the removal. An error from closing counts only
    // if the write succeeded.
    if (auto closed = file->close(); written && !closed) written = closed;
    std::error_code ignored;
    std::filesystem::remove(probe, ignored);
    return written;
}

}  // namespace kestrin::storage
