/*
 * Streams a file to a callback in layers. read_file gathers the chunks into a string through the
 * read_chunks that takes a path, which opens the file and hands a fresh buffer to the read_chunks
 * that loops over File::read. Failures pass up unchanged, so the path is put into a message only
 * once.
 */
#include "storage/reading.h"

#include <vector>

#include "platform/paths.h"
#include "storage/file.h"

namespace kestrin::storage {
namespace {

std::string reading_failure(const std::filesystem::path& path, const std::error_code& code) {
    return "reading " + platform::path_display(path) + ": " + system_error_text(code);
}

}  // namespace

Status read_chunks(const std::filesystem::path& path,
                   const std::function<Status(std::span<const char>)>& consume, Entry entry) {
    auto file = File::open_read(path, entry);
    if (!file) return fail(reading_failure(path, file.error()));
    std::vector<char> buffer(READ_CHUNK_SIZE);
    return read_chunks(*file, path, buffer, consume);
}

Status read_chunks(File& file, const std::filesystem::path& path, std::span<char> buffer,
                   const std::function<Status(std::span<const char>)>& consume) {
    for (;;) {
        auto got = file.read(buffer);
        if (!got) return fail(reading_failure(path, got.error()));
        // The buffer must not be empty: a read into no space also yields 0 and would pass for the
        // end of the file.
        if (*got == 0) return {};
        // The chunk is valid only during this call, since the next read overwrites the buffer.
        if (auto consumed = consume(buffer.first(*got)); !consumed) {
            return consumed;
        }
    }
}

Expected<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                Entry entry) {
    std::string content;
    auto read = read_chunks(
        path,
        [&](std::span<const char> chunk) -> Status {
            // Checked before appending, so content never outgrows max_bytes and the subtraction
            // cannot wrap. A limit of 0 still accepts an empty file.
            if (chunk.size() > max_bytes - content.size()) {
                return fail("reading " + platform::path_display(path) + ": larger than " +
                            std::to_string(max_bytes) + " bytes");
            }
            content.append(chunk.data(), chunk.size());
            return {};
        },
        entry);
    if (!read) return fail(read.error());
    return content;
}

}  // namespace kestrin::storage
