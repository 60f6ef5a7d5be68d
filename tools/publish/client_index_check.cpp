/*
 * Checks the index and chunk file beside a client archive against the manifest's release and
 * against each other. A digest that differs from the manifest is noted and the check goes on, but
 * an index that cannot be read or parsed, or a chunk file that cannot be opened or has the wrong
 * size, ends it. Each listed file is then hashed from its unpacked chunks, and chunks still unread
 * are read afterwards. The chunk reader remembers a verdict per chunk and collects its own
 * problems, which are appended last. An empty result means no problem was found.
 */
#include "client_index_check.h"

#include <memory>
#include <span>
#include <utility>

#include "delta/chunker.h"
#include "delta/client_index.h"
#include "platform/paths.h"
#include "storage/blake3.h"
#include "storage/file.h"
#include "storage/reading.h"

namespace kestrin::tools {
namespace {

namespace fs = std::filesystem;

// A damaged chunk file can hold thousands of bad chunks: the first few are
// named, the rest counted.
constexpr std::size_t CHUNKS_NAMED = 5;

// Appends to the file name itself, where the / operator would add a path component: "game.zip" and
// ".x" give "game.zip.x".
fs::path beside(const fs::path& archive, std::string_view suffix) {
    fs::path path = archive;
    path += std::string(suffix);
    return path;
}

// Reads, unpacks and checks stored chunks, each judged once; files then ask
// for the bytes of good ones.
class ChunkReader {
  public:
    // Index and file are borrowed and must outlive the reader. Both buffers get their largest size
    // once and are reused for each chunk.
    ChunkReader(const delta::ClientIndex& index, storage::File& chunks, std::string where)
        : index_(index),
          chunks_(chunks),
          where_(std::move(where)),
          state_(index.chunks.size(), State::Unread),
          stored_(delta::MAX_STORED_CHUNK_BYTES),
          plain_(delta::MAX_CHUNK_BYTES) {}

    // The chunk's bytes, or nothing when it is bad (said once, in problems()).
    std::optional<std::span<const char>> read(std::uint32_t number) {
        // Only a bad verdict saves work. A good chunk shared by several files is read and unpacked
        // again, because plain_ holds just the latest one.
        if (state_[number] == State::Bad) return std::nullopt;
        const delta::ClientChunk& chunk = index_.chunks[number];
        if (auto why = unpack(chunk)) {
            state_[number] = State::Bad;
            // Counting goes on past the limit: with 8 bad chunks, five get a line and problems()
            // adds "3 more chunks are bad".
            if (++bad_ <= CHUNKS_NAMED) {
                problems_.push_back(where_ + ": chunk " + std::to_string(number) + " (at byte " +
                                    std::to_string(chunk.stored_offset) + ") " + *why);
            }
            return std::nullopt;
        }
        // Must come before the state changes, so that a chunk used by several files adds its
        // length once. Bad chunks add nothing.
        if (state_[number] == State::Unread) stored_done_ += chunk.stored_length;
        state_[number] = State::Good;
        // The span points into plain_, which the next read overwrites, so the caller has to use
        // the bytes before asking for another chunk.
        return std::span<const char>(plain_.data(), chunk.length);
    }
    bool read_yet(std::uint32_t number) const { return state_[number] != State::Unread; }
    std::uint64_t stored_done() const { return stored_done_; }

    std::vector<std::string> problems() const {
        std::vector<std::string> all = problems_;
        if (bad_ > CHUNKS_NAMED) {
            all.push_back(where_ + ": " + std::to_string(bad_ - CHUNKS_NAMED) +
                          " more chunks are bad");
        }
        return all;
    }

  private:
    enum class State : std::uint8_t { Unread, Good, Bad };

    // Why the chunk's stored bytes are not the chunk, or nothing.
    std::optional<std::string> unpack(const delta::ClientChunk& chunk) {
        // The buffer has MAX_STORED_CHUNK_BYTES bytes, so stored_length must not be larger.
        const std::span<char> stored(stored_.data(), chunk.stored_length);
        auto got = chunks_.read_at(chunk.stored_offset, stored);
        if (!got) return "cannot be read: " + system_error_text(got.error());
        // Fewer bytes than asked for means the file ended inside the chunk.
        if (*got != stored.size()) return std::string("lies past the end of the chunk file");
        using Fault = delta::StoredChunkCheck::Fault;
        const auto check = unpacker_.unpack(chunk, stored, plain_);
        switch (check.fault) {
            case Fault::None:
                return std::nullopt;
            case Fault::NoContext:
                return std::string("cannot be unpacked: zstd has no context");
            case Fault::NotZstd:
                return std::string("does not unpack: ") + check.zstd_error;
            case Fault::WrongLength:
                return "unpacks to " + std::to_string(check.length) + " bytes, the index says " +
                       std::to_string(chunk.length);
            case Fault::WrongDigest:
                return std::string("does not match its digest in the index");
        }
        return std::nullopt;
    }

    const delta::ClientIndex& index_;
    storage::File& chunks_;
    std::string where_;
    // Indexed by chunk number, so numbers given to read() must be below the index's chunk count.
    std::vector<State> state_;
    delta::StoredChunkUnpacker unpacker_;
    std::vector<char> stored_;
    std::vector<char> plain_;
    std::size_t bad_ = 0;
    std::uint64_t stored_done_ = 0;
    std::vector<std::string> problems_;
};

}  // namespace

std::vector<std::string> check_client_index(const std::string& label, const fs::path& archive,
                                            const sync::proto::GameRelease& release,
                                            const ChunkFileProgress& progress) {
    std::vector<std::string> problems;
    const std::string where = label + " client index";
    const fs::path index_path = beside(archive, delta::CLIENT_INDEX_SUFFIX);
    auto bytes = storage::read_file(index_path, delta::MAX_CLIENT_INDEX_BYTES);
    if (!bytes) return {where + ": " + bytes.error()};
    // Not a reason to stop: the index may still parse, and one run can then report further
    // problems.
    if (storage::blake3_hex(*bytes) != release.client_index_blake3) {
        problems.push_back(where + ": " + platform::path_display(index_path) +
                           " is not the index the manifest names (client_index_blake3)");
    }
    auto index = delta::parse_client_index(*bytes);
    if (!index) {
        problems.push_back(where + ": " + index.error());
        return problems;
    }
    if (storage::digest_hex(index->archive_digest) != release.checksum_blake3) {
        problems.push_back(where + ": describes another archive than the manifest's");
    }

    const std::string chunks_where = label + " chunk file";
    const fs::path chunks_path = beside(archive, delta::CLIENT_CHUNKS_SUFFIX);
    auto chunks = storage::File::open_read(chunks_path);
    if (!chunks) {
        problems.push_back(chunks_where + ": opening " + platform::path_display(chunks_path) +
                           ": " + system_error_text(chunks.error()));
        return problems;
    }
    // Settled before any chunk is read, because with a wrong size the offsets cannot be relied on
    // and one cause could produce a long list of bad chunks.
    if (auto size = chunks->size(); !size || *size != index->chunk_file_size) {
        problems.push_back(chunks_where + ": " +
                           (size ? std::to_string(*size) + " bytes, the index says " +
                                       std::to_string(index->chunk_file_size)
                                 : "cannot tell its size: " + system_error_text(size.error())));
        return problems;
    }

    ChunkReader reader(*index, *chunks, chunks_where);
    // The callback may be empty. Progress is counted in stored bytes out of the chunk file's size,
    // not in files.
    const auto report_progress = [&] {
        if (progress) progress(reader.stored_done(), index->chunk_file_size);
    };
    report_progress();
    // Each file from its chunks, as a launcher puts it together.
    for (const delta::ClientEntry& entry : index->entries) {
        if (!entry.is_file()) continue;
        storage::Blake3Hasher hasher;
        std::uint64_t size = 0;
        bool whole = true;
        for (const std::uint32_t number : entry.chunks) {
            const auto plain = reader.read(number);
            if (!plain) {
                whole = false;
                break;
            }
            hasher.update(plain->data(), plain->size());
            size += plain->size();
        }
        report_progress();
        // A file with a bad chunk is said by the chunk's line.
        if (whole && (size != entry.size || hasher.finalize() != entry.digest)) {
            problems.push_back(where + ": the chunks of '" + entry.path +
                               "' do not make the file the index describes");
        }
    }
    // Chunks no file uses are still served; they must be sound too.
    for (std::uint32_t number = 0; number < index->chunks.size(); ++number) {
        // Read for the verdict alone. This also picks up chunks that were skipped when a file's
        // loop stopped at an earlier bad chunk.
        if (!reader.read_yet(number)) (void)reader.read(number);
    }
    report_progress();
    // Collected after the pass above, which can still add bad chunks. problems() returns a copy,
    // so its lines can be moved out.
    for (std::string& line : reader.problems()) problems.push_back(std::move(line));
    return problems;
}

}  // namespace kestrin::tools
