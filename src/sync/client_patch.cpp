/*
 * Builds a new client tree from data already on disk plus byte ranges of a remote chunk file,
 * guided by an index that is checked against the release manifest. Chunks kept from an earlier
 * attempt and the installed files are read first, and each chunk of the index gets at most one
 * place to be read from. What still has no place is fetched in merged ranges, unpacked, checked
 * and appended to the kept file, which then serves as one more source. Last, the entries are
 * written one by one from whole copies or from chunks. The places must be complete before the tree
 * is written, and a numbered list of source paths ties the steps together. A separate check
 * compares an installed client with the same index.
 */
#include "sync/client_patch.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "delta/chunk_file.h"
#include "delta/chunker.h"
#include "delta/client_index.h"
#include "platform/diagnostics.h"
#include "platform/paths.h"
#include "storage/blake3.h"
#include "storage/file.h"
#include "storage/reading.h"
#include "sync/download.h"
#include "sync/ranged_fetch.h"
#include "sync/space_check.h"
#include "unpack/tree_writer.h"

namespace kestrin::sync {
namespace {

namespace fs = std::filesystem;
using PatchError = ClientPatchError;
using PatchExpected = std::expected<void, PatchError>;

// Wraps a failure with `local` false, which tells the caller that the whole archive is still worth
// trying. Failures that a full download would meet as well are built by hand with `local` true.
std::unexpected<PatchError> doubt(std::string message) {
    return std::unexpected(PatchError{std::move(message), false});
}

std::string shown(const fs::path& path) {
    return platform::path_display(path);
}

// A failed write of ours: a full disk is the player's to mend, anything else
// a reason to try the whole archive. The message names `disk_folder`, a
// folder that is still there once the failed patch has cleared its own.
std::unexpected<PatchError> write_failure(const fs::path& path, std::error_code code,
                                          const fs::path& disk_folder) {
    // The detail keeps the path that failed, while the disk-full message names the surviving
    // folder, so the two can differ on purpose.
    const std::string detail = "writing " + shown(path) + ": " + system_error_text(code);
    if (storage::is_disk_full(code)) {
        return std::unexpected(PatchError{disk_full_message(disk_folder, detail), true});
    }
    return doubt(detail);
}

// For files whose own folder outlives a failed patch, such as the kept chunks. Writes inside the
// staging folder need the longer form, because that folder is cleared.
std::unexpected<PatchError> write_failure(const fs::path& path, std::error_code code) {
    return write_failure(path, code, path.parent_path());
}

// Gets the index in steps that each rely on the one before: a 2xx status, a body within the size
// limit, the manifest's digest, then parsing. Each failure comes back as a message that names the
// URL, and nothing is retried here.
Expected<delta::ClientIndex> fetch_index(net::HttpClient& client, const std::string& url,
                                         const proto::GameRelease& release) {
    auto response = client.get(url);
    if (!response) return fail("GET " + url + " failed: " + response.error().message);
    if (response->status() < 200 || response->status() > 299) {
        return fail("GET " + url + " returned " + net::status_text(response->status()));
    }
    auto bytes = response->read_all(delta::MAX_CLIENT_INDEX_BYTES);
    if (!bytes) return fail("reading " + url + ": " + bytes.error());
    // The manifest vouches for the index, and the index for every chunk.
    if (storage::blake3_hex(*bytes) != release.client_index_blake3) {
        return fail("the index at " + url + " is not the one the manifest names");
    }
    // Parsed only after the digest matched, so a cut or altered body is reported as the wrong
    // index rather than as a parse error.
    auto index = delta::parse_client_index(*bytes);
    if (!index) return fail("the index at " + url + " is not usable: " + index.error());
    // A second tie to the manifest: the index carries the digest of the archive it was made from,
    // so an index paired with the wrong release is refused even though its own digest matched.
    if (storage::digest_hex(index->archive_digest) != release.checksum_blake3) {
        return fail("the index at " + url + " describes another archive than the manifest's");
    }
    return index;
}

struct DigestHash {
    std::size_t operator()(const storage::Blake3Digest& digest) const {
        // A BLAKE3 digest is uniform already: any eight of its bytes are a good hash.
        std::size_t value;
        // Copied rather than read through a cast pointer, since the digest's bytes need not be
        // aligned for a size_t. The hash only picks the bucket; the map still compares full
        // digests.
        std::memcpy(&value, digest.data(), sizeof value);
        return value;
    }
};

// Where a chunk's bytes lie on disk: an installed file or the fetched chunks.
struct Place {
    // An index into the list of source paths, where 0 is the kept chunks file and higher numbers
    // are installed files.
    std::size_t source = 0;
    // The first byte of the chunk itself; for a kept chunk this is past the 36-byte record head.
    std::uint64_t offset = 0;
};

// The chunks the new client needs and where each was found so far. Memory
// grows with the index, never with the files offered.
class ChunkPlaces {
  public:
    explicit ChunkPlaces(const delta::ClientIndex& index) {
        // Filled with each digest of the index up front and never extended later, which is what
        // bounds the memory. A digest listed twice shares one entry.
        places_.reserve(index.chunks.size());
        for (const delta::ClientChunk& chunk : index.chunks) places_.emplace(chunk.digest, NONE);
    }

    // Remembered when the new client needs the digest and it has no place yet.
    void offer(const storage::Blake3Digest& digest, Place place) {
        // The first place offered wins and later ones are dropped. Digests the index does not list
        // are ignored, so callers may offer whatever they come across.
        const auto found = places_.find(digest);
        if (found != places_.end() && !found->second) found->second = place;
    }
    // Gives an empty result both for a digest that is not in the index and for one that has no
    // place yet; callers treat the two alike.
    std::optional<Place> find(const storage::Blake3Digest& digest) const {
        const auto found = places_.find(digest);
        return found == places_.end() ? std::nullopt : found->second;
    }

  private:
    static constexpr std::optional<Place> NONE = std::nullopt;
    std::unordered_map<storage::Blake3Digest, std::optional<Place>, DigestHash> places_;
};

// The fetched chunks on disk: records of digest (32 bytes), length (4,
// little-endian) and the chunk's bytes, appended as they arrive.
constexpr std::size_t RECORD_HEAD_BYTES = 32 + 4;

// Offers every intact record of an earlier attempt and returns the length
// they take; a damaged or cut record ends the file there.
std::uint64_t offer_kept_chunks(const fs::path& path, std::size_t source, ChunkPlaces& places) {
    // A file that cannot be opened counts as empty: the result 0 means no record is reused.
    auto file = storage::File::open_read(path);
    if (!file) return 0;
    // One buffer, large enough for the largest record, serves head and body in turn. The digest
    // and length are therefore taken out of it before the body is read over them.
    std::vector<char> buffer(RECORD_HEAD_BYTES + delta::MAX_CHUNK_BYTES);
    std::uint64_t at = 0;
    for (;;) {
        auto head = file->read_at(at, std::span<char>(buffer.data(), RECORD_HEAD_BYTES));
        if (!head || *head != RECORD_HEAD_BYTES) return at;
        storage::Blake3Digest digest;
        std::memcpy(digest.data(), buffer.data(), digest.size());
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i) {
            // Builds the little-endian length byte by byte, so the result does not depend on the
            // machine. Bytes E8 03 00 00 give 232 + 3 * 256 = 1000.
            length |= std::uint32_t{static_cast<std::uint8_t>(buffer[32 + i])} << (8 * i);
        }
        // The length comes from the file and is bounded before it sizes the read, so the body fits
        // in the buffer.
        if (length == 0 || length > delta::MAX_CHUNK_BYTES) return at;
        auto body = file->read_at(at + RECORD_HEAD_BYTES, std::span<char>(buffer.data(), length));
        if (!body || *body != length) return at;
        if (storage::blake3_digest(buffer.data(), length) != digest) return at;
        // A chunk of 1000 bytes recorded at offset 0 is offered at offset 36, and the next record
        // starts at 1036. If that one turns out cut, 1036 is returned as the length worth keeping.
        places.offer(digest, {source, at + RECORD_HEAD_BYTES});
        at += RECORD_HEAD_BYTES + length;
    }
}

// Reads chunks from the files that hold them, keeping the last few open.
class SourceReader {
  public:
    explicit SourceReader(const std::vector<fs::path>& sources) : sources_(sources) {}

    Status read(Place place, std::span<char> into) {
        auto file = open(place.source);
        if (!file) return std::unexpected(file.error());
        auto got = (*file)->read_at(place.offset, into);
        const fs::path& path = sources_[place.source];
        if (!got) return fail("reading " + shown(path) + ": " + system_error_text(got.error()));
        // A short read means the file shrank after its chunks were located. A change that keeps
        // the length passes here and is caught by the digest check of the finished file.
        if (*got != into.size()) return fail(shown(path) + " changed while the client was built");
        return {};
    }

  private:
    static constexpr std::size_t MAX_OPEN = 16;

    // The pointer returned stays good only until a later call clears the map, so `read` uses it at
    // once and does not keep it. Adding to a std::map leaves its other elements where they are.
    Expected<storage::File*> open(std::size_t source) {
        if (const auto found = open_.find(source); found != open_.end()) return &found->second;
        // With 16 files open, the next new source closes them all rather than picking one. A
        // source needed again is simply reopened.
        if (open_.size() >= MAX_OPEN) open_.clear();
        auto file = storage::File::open_read(sources_[source]);
        if (!file) {
            return fail("reading " + shown(sources_[source]) + ": " +
                        system_error_text(file.error()));
        }
        return &open_.emplace(source, std::move(*file)).first->second;
    }

    // Held by reference, so the list must outlive the reader and is not to be changed while chunks
    // are being read.
    const std::vector<fs::path>& sources_;
    std::map<std::size_t, storage::File> open_;
};

// Fetches the missing chunks by range, checks each against its digest and
// appends it to the fetched chunks.
class ChunkFetcher {
  public:
    ChunkFetcher(const delta::ClientIndex& index, storage::File& kept, const fs::path& kept_path,
                 std::uint64_t kept_length, std::size_t kept_source, ChunkPlaces& places)
        : index_(index),
          kept_(kept),
          kept_path_(kept_path),
          kept_length_(kept_length),
          kept_source_(kept_source),
          places_(places),
          chunk_(delta::MAX_CHUNK_BYTES) {}

    // The chunks, in chunk-file order, as one run of stored bytes starting at `first`.
    PatchExpected fetch(RangedFetch& remote, const std::vector<std::uint32_t>& run,
                        const std::function<void(std::uint64_t)>& arrived) {
        std::size_t next = 0;
        // The callback can only pass a message back through the remote, so the full error, with
        // its `local` flag, is set aside here. If it is still empty after a failure, the fault
        // came from the fetch itself.
        PatchError failure;
        auto fetched = remote.next([&](std::span<const char> bytes) -> Status {
            arrived(bytes.size());
            while (!bytes.empty()) {
                const delta::ClientChunk& chunk = index_.chunks[run[next]];
                // Pieces arrive without regard to chunk borders. With stored lengths 300 and 500
                // and two pieces of 400, the first piece completes chunk one and leaves 100 bytes
                // for chunk two, and the second piece supplies its other 400.
                const std::size_t take =
                    std::min<std::size_t>(bytes.size(), chunk.stored_length - stored_.size());
                stored_.insert(stored_.end(), bytes.begin(), bytes.begin() + take);
                bytes = bytes.subspan(take);
                if (stored_.size() < chunk.stored_length) continue;
                if (auto kept = keep(chunk); !kept) {
                    failure = kept.error();
                    return fail(failure.message);
                }
                stored_.clear();
                ++next;
            }
            return {};
        });
        if (!fetched)
            return std::unexpected(failure.message.empty() ? PatchError{fetched.error()} : failure);
        return {};
    }

  private:
    PatchExpected keep(const delta::ClientChunk& chunk) {
        using Fault = delta::StoredChunkCheck::Fault;
        // Unpacks into `chunk_` and checks length and digest before anything reaches the disk, so
        // a bad chunk never becomes a kept record.
        const auto check =
            unpacker_.unpack(chunk, stored_, std::span<char>(chunk_.data(), chunk.length));
        switch (check.fault) {
            case Fault::None:
                break;
            case Fault::NoContext:
                return doubt("zstd: cannot create a decompression context");
            case Fault::NotZstd:
            case Fault::WrongLength:
                return doubt("a fetched chunk does not unpack to its length");
            case Fault::WrongDigest:
                return doubt("a fetched chunk does not match its digest in the index");
        }
        const std::size_t length = check.length;
        // The head must match what `offer_kept_chunks` reads: the digest's bytes, then the
        // unpacked length with its lowest byte first. Changing one side alone makes kept files
        // useless to the next attempt.
        std::string head(reinterpret_cast<const char*>(chunk.digest.data()), chunk.digest.size());
        for (int i = 0; i < 4; ++i) head.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
        if (auto written = kept_.write(head); !written) {
            return write_failure(kept_path_, written.error());
        }
        if (auto written = kept_.write(std::span<const char>(chunk_.data(), length)); !written) {
            return write_failure(kept_path_, written.error());
        }
        // Offered only after head and body are both written, so a place never points at a record
        // that failed halfway. `kept_length_` is still the start of this record here and moves
        // past it next.
        places_.offer(chunk.digest, {kept_source_, kept_length_ + RECORD_HEAD_BYTES});
        kept_length_ += RECORD_HEAD_BYTES + length;
        return {};
    }

    const delta::ClientIndex& index_;
    storage::File& kept_;
    const fs::path& kept_path_;
    // Where the next record starts. It has to equal the real end of the file, since places are
    // worked out from it and not asked of the file.
    std::uint64_t kept_length_;
    std::size_t kept_source_;
    ChunkPlaces& places_;
    delta::StoredChunkUnpacker unpacker_;
    std::vector<char> chunk_;
    // Stored bytes of the chunk now arriving, carried from one piece to the next until its stored
    // length is reached.
    std::vector<char> stored_;
};

// One entry of the index written into the staging folder, checked against its digest.
PatchExpected write_entry(unpack::TreeWriter& tree, const fs::path& staging,
                          const delta::ClientEntry& entry, const delta::ClientIndex& index,
                          const std::optional<fs::path>& whole_copy, const ChunkPlaces& places,
                          SourceReader& reader, std::vector<char>& buffer,
                          std::uint64_t& copied_bytes) {
    if (!entry.is_file()) {
        if (auto made = tree.add_folder(entry.path); !made) return doubt(made.error());
        return {};
    }
    const fs::path path = staging / platform::path_from_utf8(entry.path);
    auto out = tree.add_file(entry.path, entry.kind == delta::ClientEntry::Kind::ExecutableFile);
    if (!out) return doubt(out.error());
    out->write_back_as_written();
    storage::Blake3Hasher hasher;
    std::uint64_t written = 0;
    std::error_code write_error;
    // Hash, size and file advance together, and only after a write succeeded. The real error code
    // goes out through `write_error`, because the returned status is just an empty message.
    const auto put = [&](std::span<const char> bytes) -> Status {
        if (auto done = out->write(bytes); !done) {
            write_error = done.error();
            return fail("");
        }
        hasher.update(bytes.data(), bytes.size());
        written += bytes.size();
        return {};
    };
    if (whole_copy) {
        // The installed file had the digest when it was read: copy it as a stream.
        auto copied = storage::read_chunks(*whole_copy, put);
        // Checked before `copied`: when our own write stopped the copy, `copied` carries only the
        // empty message from `put`. The staging folder's parent is named because staging itself
        // gets cleared.
        if (write_error) return write_failure(path, write_error, staging.parent_path());
        if (!copied) return doubt(copied.error());
        // Only whole-file copies add to this count; files put together from chunks do not, even
        // when the chunks come from installed files.
        copied_bytes += written;
    } else {
        for (const std::uint32_t number : entry.chunks) {
            const delta::ClientChunk& chunk = index.chunks[number];
            const auto place = places.find(chunk.digest);
            if (!place) return doubt("no copy of a chunk of '" + entry.path + "' was found");
            const std::span<char> bytes(buffer.data(), chunk.length);
            if (auto read = reader.read(*place, bytes); !read) return doubt(read.error());
            if (auto done = put(bytes); !done) {
                return write_failure(path, write_error, staging.parent_path());
            }
        }
    }
    out->start_write_back();
    // A write can fail as late as the close, and the hash covers the bytes handed over, not what
    // the disk accepted, so the result is checked.
    if (auto closed = out->close(); !closed) {
        return write_failure(path, closed.error(), staging.parent_path());
    }
    // This also covers whole copies: an installed file that changed between its first reading and
    // the copy is found out here.
    if (written != entry.size || hasher.finalize() != entry.digest) {
        return doubt("the built file '" + entry.path + "' does not match the index");
    }
    return {};
}

}  // namespace

std::expected<ClientPatchReport, ClientPatchError> patch_client(
    net::HttpClient& client, const std::string& archive_url, const proto::GameRelease& release,
    const config::ClientFolder& folder, const StatusSink& sink,
    const FetchSizeKnown& fetch_size_known) {
    ClientPatchReport report;
    const std::string index_url = archive_url + std::string(delta::CLIENT_INDEX_SUFFIX);
    auto index = fetch_index(client, index_url, release);
    ++report.requests;
    if (!index) return doubt(index.error());

    // Places on disk: the fetched chunks first (source 0), then the installed files.
    ChunkPlaces places(*index);
    const fs::path kept_path = folder.fetched_chunks();
    // Listed even if the file does not exist yet. It is opened for reading chunks only when some
    // place names source 0, and by then it has been written.
    std::vector<fs::path> sources{kept_path};
    std::error_code ec;
    std::uint64_t kept_length = 0;
    // Only a file of our own is read and added to: a link or a file with
    // other names (a hard link carries the writes to a player's file
    // elsewhere) loses the name, and the patch fetches its chunks afresh.
    switch (storage::entry_kind(kept_path)) {
        case storage::EntryKind::own_file:
            // In the other cases the length stays 0, so new records are laid out from the start of
            // the file.
            kept_length = offer_kept_chunks(kept_path, 0, places);
            break;
        case storage::EntryKind::other:
            platform::write_diagnostic_line(
                "[sync] " + platform::path_display(kept_path) +
                " is not a file of our own; fetching its chunks afresh");
            fs::remove_all(kept_path, ec);
            break;
        case storage::EntryKind::none:
            break;
    }

    // Every installed file at a path the index lists: whole when its digest
    // matches, else its chunks. Links and unreadable files are not used.
    std::vector<std::optional<fs::path>> whole(index->entries.size());
    for (std::size_t i = 0; i < index->entries.size(); ++i) {
        const delta::ClientEntry& entry = index->entries[i];
        if (!entry.is_file()) continue;
        const fs::path installed = folder.path / platform::path_from_utf8(entry.path);
        // Looks at the name itself without following a link. A missing file yields a status that
        // is not regular either, so `ec` needs no look.
        if (!fs::is_regular_file(fs::symlink_status(installed, ec))) continue;
        const std::size_t source = sources.size();
        sources.push_back(installed);
        auto chunked = delta::chunk_file(
            installed,
            [&](const delta::FileChunk& chunk) -> Status {
                // Chunks of files that match whole are offered too, so a changed or moved file can
                // draw on them. Kept chunks were offered earlier and keep their places.
                places.offer(chunk.digest, {source, chunk.offset});
                return {};
            },
            delta::WholeDigest::compute);
        if (chunked && chunked->size == entry.size && chunked->digest == entry.digest) {
            whole[i] = installed;
        }
    }
    for (std::size_t i = 0; i < index->entries.size(); ++i) {
        if (index->entries[i].is_file() && !whole[i]) ++report.rebuilt_files;
    }

    // The chunks found nowhere, once each, in chunk-file order.
    std::vector<std::uint32_t> missing;
    std::uint64_t client_bytes = 0;
    std::uint64_t missing_bytes = 0;
    {
        // One flag per chunk number, so a chunk shared by several files is fetched once; walking
        // the flags upwards then gives the order that the range merging below needs.
        std::vector<bool> wanted(index->chunks.size(), false);
        for (std::size_t i = 0; i < index->entries.size(); ++i) {
            const delta::ClientEntry& entry = index->entries[i];
            // Unchanged files count in full, because they are copied and the old client stays in
            // place meanwhile.
            client_bytes += entry.is_file() ? entry.size : FOLDER_DISK_BYTES;
            if (whole[i]) continue;
            for (const std::uint32_t number : entry.chunks) {
                if (!places.find(index->chunks[number].digest)) wanted[number] = true;
            }
        }
        for (std::uint32_t number = 0; number < wanted.size(); ++number) {
            if (!wanted[number]) continue;
            missing.push_back(number);
            missing_bytes += index->chunks[number].length;
        }
    }
    // The kept file holds chunks unpacked, beside the new tree, so both are needed at once: a 900
    // MB client with 50 MB of missing chunks asks for 950 MB. A shortage is marked local, as the
    // archive would not help.
    if (auto room = check_free_space({{folder.path.parent_path(), client_bytes + missing_bytes}},
                                     disk_free_space);
        !room) {
        return std::unexpected(PatchError{room.error(), true});
    }

    // Neighbouring chunks in the chunk file are one range.
    std::vector<net::ByteRange> ranges;
    std::vector<std::vector<std::uint32_t>> runs;
    std::uint64_t to_fetch = 0;
    for (const std::uint32_t number : missing) {
        const delta::ClientChunk& chunk = index->chunks[number];
        const std::uint64_t last = chunk.stored_offset + chunk.stored_length - 1;
        to_fetch += chunk.stored_length;
        // `last` is inclusive, as in HTTP ranges. Stored chunks at 0 (100 bytes), 100 (50) and 200
        // (10) become the ranges 0-149 and 200-209, with 160 bytes to fetch. This relies on
        // `missing` being in ascending order.
        if (!ranges.empty() && *ranges.back().last + 1 == chunk.stored_offset) {
            ranges.back().last = last;
            runs.back().push_back(number);
            continue;
        }
        ranges.push_back({chunk.stored_offset, last});
        runs.push_back({number});
    }
    // Also called when nothing is missing, then with 0, so the caller's total is settled either
    // way.
    if (fetch_size_known) fetch_size_known(to_fetch);

    if (!missing.empty()) {
        auto kept = fs::exists(fs::symlink_status(kept_path, ec))
                        ? storage::File::open_append(kept_path, storage::Entry::own_file)
                        : storage::File::create_new(kept_path);
        if (!kept) return write_failure(kept_path, kept.error());
        // A damaged tail of an earlier attempt is cut off before records follow it.
        if (auto size = kept->size(); size && *size != kept_length) {
            // If the file has 5000 bytes but intact records end at 4144, the rest goes. Otherwise
            // new records would land after the damage, their computed places would be wrong, and a
            // later attempt would stop reading before them.
            fs::resize_file(kept_path, kept_length, ec);
            if (ec) return write_failure(kept_path, ec);
        }
        const std::string chunks_url = archive_url + std::string(delta::CLIENT_CHUNKS_SUFFIX);
        RangedFetch remote(client, chunks_url, ranges);
        ChunkFetcher fetcher(*index, *kept, kept_path, kept_length, 0, places);
        std::uint64_t done = 0;
        sink(Downloading{GAME_CLIENT_NAME, 0, to_fetch});
        const auto arrived = [&](std::uint64_t bytes) {
            done += bytes;
            sink(Downloading{GAME_CLIENT_NAME, done, to_fetch});
        };
        // `runs` and `ranges` were filled side by side, so each call to `fetch` takes the remote's
        // next range together with the chunks that make it up.
        for (const auto& run : runs) {
            if (auto fetched = fetcher.fetch(remote, run, arrived); !fetched) {
                report.requests += remote.requests();
                return std::unexpected(fetched.error());
            }
        }
        report.requests += remote.requests();
        report.fetched_bytes = to_fetch;
        // Closed before the tree is built, because the reader opens the same file again by its
        // path and must find the records there.
        if (auto closed = kept->close(); !closed) return write_failure(kept_path, closed.error());
    }

    // The new client, entry by entry, each file checked as it is written.
    sink(Installing{GAME_CLIENT_NAME});
    auto tree = unpack::TreeWriter::open(folder.staging(), unpack::Policy{});
    if (!tree) return doubt(tree.error());
    // Created only now that `sources` is complete, since the reader refers to the list itself.
    SourceReader reader(sources);
    std::vector<char> buffer(delta::MAX_CHUNK_BYTES);
    for (std::size_t i = 0; i < index->entries.size(); ++i) {
        if (auto written = write_entry(*tree, folder.staging(), index->entries[i], *index, whole[i],
                                       places, reader, buffer, report.copied_bytes);
            !written) {
            return std::unexpected(written.error());
        }
    }
    if (auto finished = tree->finish(); !finished) return doubt(finished.error());
    return report;
}

// Stops at the first difference and answers false. An installed file that is missing or cannot be
// read is also a false, not an error; errors are left for the index.
Expected<bool> client_matches_index(net::HttpClient& client, const std::string& archive_url,
                                    const proto::GameRelease& release, const fs::path& installed) {
    const std::string index_url = archive_url + std::string(delta::CLIENT_INDEX_SUFFIX);
    auto index = fetch_index(client, index_url, release);
    if (!index) return std::unexpected(index.error());
    std::error_code ec;
    for (const delta::ClientEntry& entry : index->entries) {
        const fs::path path = installed / platform::path_from_utf8(entry.path);
        // Links are not followed, so a link to a perfect copy still counts as a difference. A
        // missing path fails both type checks below, which is why `ec` is not examined.
        const auto status = fs::symlink_status(path, ec);
        if (!entry.is_file()) {
            if (!fs::is_directory(status)) return false;
            continue;
        }
        if (!fs::is_regular_file(status)) return false;
        const bool executable = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
        // Checked one way only: a file listed as executable must have the owner's execute bit, but
        // a plain file that happens to have it still matches.
        if (entry.kind == delta::ClientEntry::Kind::ExecutableFile && !executable) return false;
        // Hashing reads the whole file, so it comes after the cheap checks on type and
        // permissions.
        auto digest = storage::blake3_file(path);
        if (!digest || digest->size != entry.size ||
            digest->blake3_hex != storage::digest_hex(entry.digest)) {
            return false;
        }
    }
    return true;
}

}  // namespace kestrin::sync
