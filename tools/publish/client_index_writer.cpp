/*
 * Turns a client archive into two files: a chunk file holding each distinct chunk once,
 * compressed, and an index that lists the tree's entries by chunk number. write_client_index
 * unpacks the archive into a scratch folder, list_tree walks it, and each file is cut into chunks
 * that ChunkStore writes or recognises as already stored. ChunkStore and the entry loop fill the
 * same ClientIndex, so a chunk's number is its position in that index. The finished chunk file is
 * renamed into place before the index is written. A tree that cannot be indexed is returned as a
 * normal outcome with a reason, not as an error.
 */
#include "client_index_writer.h"

#include <zstd.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

#include "archive_contents.h"
#include "delta/chunk_file.h"
#include "delta/client_index.h"
#include "platform/paths.h"
#include "platform/portable_names.h"
#include "scratch_folder.h"
#include "storage/blake3.h"
#include "storage/durable_write.h"
#include "storage/file.h"

namespace kestrin::tools {
namespace {

namespace fs = std::filesystem;

std::string fs_failure(std::string_view action, const fs::path& path, const std::error_code& ec) {
    return std::string(action) + " " + platform::path_display(path) + ": " + system_error_text(ec);
}

struct TreeItem {
    std::string path;  // '/'-separated UTF-8, relative to the tree
    fs::path on_disk;
    delta::ClientEntry::Kind kind;
};

// Every folder and file below `root`, sorted by path bytes; a link or anything
// else an index cannot hold ends the walk with the reason in `not_indexed`.
Expected<std::vector<TreeItem>> list_tree(const fs::path& root, std::string& not_indexed) {
    // When `not_indexed` is set, the returned items are only those met before the walk stopped, so
    // the caller must test the reason before using the list.
    std::vector<TreeItem> items;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path relative = it->path().lexically_relative(root);
        std::string path = platform::path_display(relative.generic_string());
        // symlink_status looks at the entry itself. A plain status call would follow a link and
        // report its target, and the test for links below would not see it.
        const auto status = it->symlink_status(ec);
        if (ec) break;
        using Kind = delta::ClientEntry::Kind;
        if (fs::is_symlink(status)) {
            not_indexed = "the archive holds the symbolic link '" + path + "'";
            return items;
        }
        Kind kind = Kind::Folder;
        if (fs::is_regular_file(status)) {
            // Only the owner's execute bit counts: mode 0755 gives ExecutableFile, while 0644 or
            // 0654 gives File.
            const bool executable =
                (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
            kind = executable ? Kind::ExecutableFile : Kind::File;
        } else if (!fs::is_directory(status)) {
            not_indexed = "the archive holds '" + path + "', which is neither a file nor a folder";
            return items;
        }
        if (auto problem = delta::client_path_problem(path)) {
            not_indexed = "the path '" + platform::name_for_message(path) + "' " + *problem;
            return items;
        }
        items.push_back({std::move(path), it->path(), kind});
    }
    // Errors from opening the root, stepping the iterator and reading an entry's status all end
    // the loop with `ec` set and are reported here.
    if (ec) return fail(fs_failure("listing", root, ec));
    // Directory order is unspecified. Sorting gives the same tree the same order of entries, and
    // so the same chunk numbers and chunk file layout.
    std::ranges::sort(items, {}, &TreeItem::path);
    return items;
}

struct ZstdContext {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

// Appends each distinct chunk, compressed on its own, to the chunk file and
// lists it in the index.
class ChunkStore {
  public:
    ChunkStore(storage::File& out, const fs::path& path, delta::ClientIndex& index)
        : out_(out), path_(path), index_(index), context_(ZSTD_createCCtx()) {}

    // Returns the chunk's position in the index, storing the chunk only when its digest is new.
    // Chunks with digests A, B, A return 0, 1, 0, and two chunks reach the file.
    Expected<std::uint32_t> add(const delta::FileChunk& chunk) {
        if (const auto found = numbers_.find(digest_key(chunk.digest)); found != numbers_.end()) {
            return found->second;
        }
        if (!context_) return fail("zstd: cannot create a compression context");
        // ZSTD_compressBound is the largest size the compressed chunk can have, so a chunk that
        // does not shrink still fits. The buffer is kept between calls to save allocations.
        buffer_.resize(ZSTD_compressBound(chunk.bytes.size()));
        const std::size_t stored =
            ZSTD_compressCCtx(context_.get(), buffer_.data(), buffer_.size(), chunk.bytes.data(),
                              chunk.bytes.size(), CLIENT_CHUNK_ZSTD_LEVEL);
        if (ZSTD_isError(stored)) return fail(std::string("zstd: ") + ZSTD_getErrorName(stored));
        if (auto written = out_.write(std::span<const char>(buffer_.data(), stored)); !written) {
            return fail(fs_failure("writing", path_, written.error()));
        }
        // Taken before the push_back, so it is the index the new element is about to get; the
        // first chunk is 0.
        const auto number = static_cast<std::uint32_t>(index_.chunks.size());
        index_.chunks.push_back(
            {chunk.length, static_cast<std::uint32_t>(stored), 0, chunk.digest});
        // Remembered only after the write succeeded, so a number found in the map refers to bytes
        // already handed to the file.
        numbers_.emplace(digest_key(chunk.digest), number);
        return number;
    }

  private:
    // The raw digest bytes as a string, because the standard library hashes strings but not byte
    // arrays. Zero bytes are kept, since the length is passed explicitly.
    static std::string digest_key(const storage::Blake3Digest& digest) {
        return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
    }

    storage::File& out_;
    // A reference used in error messages; the path it names must outlive the store.
    const fs::path& path_;
    delta::ClientIndex& index_;
    std::unique_ptr<ZSTD_CCtx, ZstdContext> context_;
    std::vector<char> buffer_;
    std::unordered_map<std::string, std::uint32_t> numbers_;
};

// Removes a temporary file unless it was renamed into place.
class TemporaryFile {
  public:
    explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
    ~TemporaryFile() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove(path_, ignored);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const fs::path& path() const { return path_; }
    // An empty path makes the destructor do nothing. Call it once the file has been renamed, when
    // the temporary name is no longer ours to remove.
    void release() { path_.clear(); }

  private:
    fs::path path_;
};

}  // namespace

Expected<ClientIndexOutcome> write_client_index(const fs::path& archive,
                                                const std::string& archive_blake3,
                                                const fs::path& index_file,
                                                const fs::path& chunks_file) {
    ClientIndexOutcome outcome;
    delta::ClientIndex index;
    const auto archive_digest = storage::digest_from_hex(archive_blake3);
    if (!archive_digest) return fail("'" + archive_blake3 + "' is not a BLAKE3 digest");
    index.archive_digest = *archive_digest;

    ScratchFolder scratch;
    if (scratch.path().empty()) return fail("indexing the client: " + scratch.error());
    if (auto unpacked = unpack_as_players_would(archive, scratch.path()); !unpacked) {
        return fail("indexing the client: " + unpacked.error());
    }
    auto items = list_tree(scratch.path(), outcome.not_indexed);
    if (!items) return std::unexpected(items.error());
    // Returned before the temporary chunk file is created, so a tree that cannot be indexed leaves
    // nothing beside the archive.
    if (!outcome.not_indexed.empty()) return outcome;

    // Declared before the open file, so on an early return the file object is destroyed first and
    // its name is removed afterwards.
    TemporaryFile chunks_temporary(storage::temporary_beside(chunks_file));
    auto chunks_out = storage::File::create_new(chunks_temporary.path());
    if (!chunks_out)
        return fail(fs_failure("creating", chunks_temporary.path(), chunks_out.error()));
    chunks_out->write_back_as_written();
    // One store serves all files, so a chunk that occurs in two files is written once and both
    // entries carry its number.
    ChunkStore store(*chunks_out, chunks_temporary.path(), index);
    for (const TreeItem& item : *items) {
        delta::ClientEntry entry;
        entry.path = item.path;
        entry.kind = item.kind;
        if (entry.is_file()) {
            auto chunked = delta::chunk_file(
                item.on_disk,
                [&](const delta::FileChunk& chunk) -> Status {
                    auto number = store.add(chunk);
                    if (!number) return std::unexpected(number.error());
                    // Numbers are appended in the order the chunks arrive, repeats included,
                    // because the file is rebuilt by joining them in this order.
                    entry.chunks.push_back(*number);
                    return {};
                },
                delta::WholeDigest::compute);
            if (!chunked) return fail("indexing the client: " + chunked.error());
            entry.size = chunked->size;
            entry.digest = chunked->digest;
        }
        index.entries.push_back(std::move(entry));
    }
    // Flushed and closed before the rename, so that the final name does not appear while its bytes
    // could still be lost or a late write error is unreported.
    if (auto flushed = chunks_out->flush_to_disk(); !flushed) {
        return fail(fs_failure("writing", chunks_temporary.path(), flushed.error()));
    }
    if (auto closed = chunks_out->close(); !closed) {
        return fail(fs_failure("writing", chunks_temporary.path(), closed.error()));
    }

    // Counts files at their unpacked size, not their stored size: two identical files of 5 MB add
    // 10 MB although their chunks are stored once.
    std::uint64_t client_bytes = 0;
    for (const delta::ClientEntry& entry : index.entries) client_bytes += entry.size;
    if (auto problem = delta::client_index_bound_problem(index.entries.size(), index.chunks.size(),
                                                         client_bytes)) {
        outcome.not_indexed = "its index would be beyond what launchers read: " + *problem;
        return outcome;
    }
    // The index is moved from here, so the entry and chunk counts had to be read above. `store`
    // still refers to it and must not be given more chunks.
    const std::string bytes = delta::encode_client_index(std::move(index));
    if (bytes.size() > delta::MAX_CLIENT_INDEX_BYTES) {
        outcome.not_indexed = "its index would be larger than launchers read";
        return outcome;
    }
    // The chunk file first: an index on the host always has its chunks.
    if (auto moved = storage::move_file_replacing(chunks_temporary.path(), chunks_file); !moved) {
        return fail(fs_failure("storing", chunks_file, moved.error()));
    }
    chunks_temporary.release();
    if (auto written = storage::write_file_atomically(index_file, bytes); !written) {
        return fail(fs_failure("writing", index_file, written.error()));
    }
    // The hash covers exactly the bytes written, so a later publish that reads the index back and
    // hashes it gets the same value.
    outcome.index_blake3 = storage::blake3_hex(bytes);
    return outcome;
}

}  // namespace kestrin::tools
