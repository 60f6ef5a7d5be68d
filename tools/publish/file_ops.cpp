/*
 * Copies a file while hashing the same chunks it writes, and reads how many hard links a path has.
 * Copying is one streaming pass, so the returned size and BLAKE3 digest describe the bytes handed
 * to the new file, and a digest is returned only after both the flush and the close have
 * succeeded.
 */
#include "file_ops.h"

#include <sys/stat.h>

#include "platform/paths.h"
#include "storage/file.h"
#include "storage/reading.h"

namespace kestrin::tools {

Expected<storage::FileDigest> copy_and_hash(const std::filesystem::path& from,
                                            const std::filesystem::path& to,
                                            const storage::ByteProgress& progress) {
    const auto failure = [&](const char* action, const std::error_code& code) {
        return fail(std::string(action) + " " + platform::path_display(to) + ": " +
                    system_error_text(code));
    };
    auto out = storage::File::create(to);
    if (!out) return failure("creating", out.error());
    storage::Blake3Hasher hasher;
    storage::FileDigest result;
    std::error_code write_error;
    auto copied = storage::read_chunks(from, [&](std::span<const char> chunk) -> Status {
        if (auto written = out->write(chunk); !written) {
            // The callback can only return a Status, so the error code is kept in write_error and
            // the empty message merely stops the reading.
            write_error = written.error();
            return fail("");
        }
        hasher.update(chunk.data(), chunk.size());
        result.size += chunk.size();
        if (progress) progress(result.size);
        return {};
    });
    if (write_error) return failure("writing", write_error);
    if (!copied) return fail(copied.error());
    if (auto flushed = out->flush_to_disk(); !flushed) return failure("writing", flushed.error());
    if (auto closed = out->close(); !closed) return failure("writing", closed.error());
    result.blake3_hex = hasher.finalize_hex();
    return result;
}

std::uint64_t link_count(const std::filesystem::path& path) {
    struct stat info {};
    // lstat examines a symbolic link itself, not its target; 0 means the lookup failed.
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return static_cast<std::uint64_t>(info.st_nlink);
}

}  // namespace kestrin::tools
