/*
 * Rebuilds a pack in a fixed order: fetch and vet the index, cut the old copy into chunks, plan,
 * then carry out the plan's steps one by one. Copied and fetched bytes alike go through one
 * PackWriter, which only appends, so the plan must run front to back through the new pack. The
 * first failure ends the rebuild with its reason, and whatever was written by then stays in the
 * temporary file. Fetched chunks are checked one at a time, copied ones only through the digest of
 * the whole file.
 */
#include "sync/pack_rebuild.h"

#include <optional>
#include <vector>

#include "delta/chunk_file.h"
#include "delta/pack_index.h"
#include "delta/rebuild_plan.h"
#include "platform/paths.h"
#include "storage/blake3.h"
#include "storage/file.h"
#include "sync/download.h"
#include "sync/ranged_fetch.h"

namespace kestrin::sync {
namespace {

namespace fs = std::filesystem;

Expected<delta::PackIndex> fetch_index(net::HttpClient& client, const std::string& url,
                                       const proto::DataPack& pack) {
    // An index is used only if it describes exactly the manifest's pack; a server that has none
    // costs one request and nothing on disk.
    auto response = client.get(url);
    if (!response) return fail("GET " + url + " failed: " + response.error().message);
    if (response->status() < 200 || response->status() > 299) {
        return fail("no index (GET " + url + " returned " + net::status_text(response->status()) +
                    ")");
    }
    auto bytes = response->read_all(delta::MAX_INDEX_BYTES);
    if (!bytes) return fail("reading " + url + ": " + bytes.error());
    auto index = delta::parse_index(*bytes);
    if (!index) return fail("the index at " + url + " is not usable: " + index.error());
    // The digest ties the index to this version of the pack. The size is held to the download
    // limit as well, and must equal the manifest's when that gives one; with a `download_size` of
    // 0 only the limit applies.
    if (storage::digest_hex(index->pack_digest) != pack.checksum_blake3 ||
        index->pack_size > download_limit(pack.download_size) ||
        (pack.download_size > 0 && index->pack_size != pack.download_size)) {
        return fail("the index at " + url + " describes another pack than the manifest's");
    }
    return index;
}

// Writes the new pack front to back, hashing all of it and checking each
// fetched chunk against the index.
class PackWriter {
  public:
    // Output, path, name and sink are kept as references, so they must outlive the writer.
    PackWriter(storage::File& output, const fs::path& path, const std::string& name,
               std::uint64_t total, const StatusSink& sink)
        : output_(output), path_(path), name_(name), total_(total), sink_(sink) {}

    Status write(std::span<const char> bytes) {
        if (auto written = output_.write(bytes); !written) {
            const std::string detail = "writing " + platform::path_display(path_) + ": " +
                                       system_error_text(written.error());
            return fail(storage::is_disk_full(written.error())
                            ? disk_full_message(path_.parent_path(), detail)
                            : detail);
        }
        // Hashed and counted only after the write succeeded, so digest and progress cover the same
        // bytes as the file.
        whole_.update(bytes.data(), bytes.size());
        done_ += bytes.size();
        sink_(Downloading{name_, done_, total_});
        return {};
    }

    std::string finish() const { return whole_.finalize_hex(); }

  private:
    storage::File& output_;
    const fs::path& path_;
    const std::string& name_;
    std::uint64_t total_;
    const StatusSink& sink_;
    storage::Blake3Hasher whole_;
    std::uint64_t done_ = 0;
};

// Copies `length` bytes at `offset` of the old copy.
Status copy_local(storage::File& old_file, const fs::path& old_path, std::uint64_t offset,
                  std::uint64_t length, std::vector<char>& buffer, PackWriter& writer) {
    const auto read_error = [&](std::error_code code) {
        return fail("reading " + platform::path_display(old_path) + ": " + system_error_text(code));
    };
    // One seek is enough: the reads below follow on from each other.
    if (auto moved = old_file.seek(static_cast<std::int64_t>(offset), storage::File::From::Start);
        !moved) {
        return read_error(moved.error());
    }
    while (length > 0) {
        // The last read is cut to what remains, so nothing past the chunk run is copied. With a 1
        // MiB buffer, 2.5 MiB takes reads of 1, 1 and 0.5 MiB, or more of them if some come back
        // short.
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
        auto got = old_file.read(std::span<char>(buffer.data(), want));
        if (!got) return read_error(got.error());
        // End of file before `length` bytes came: without this check the loop would never end,
        // since `length` would stop falling.
        if (*got == 0) return fail("the old copy " + platform::path_display(old_path) + " shrank");
        if (auto written = writer.write(std::span<const char>(buffer.data(), *got)); !written) {
            return written;
        }
        length -= *got;
    }
    return {};
}

}  // namespace

Expected<RebuildReport> rebuild_pack(net::HttpClient& client, const std::string& pack_url,
                                     const fs::path& old_copy, const fs::path& temporary,
                                     const proto::DataPack& pack, const StatusSink& sink) {
    // Asked for before the old copy is read, so a missing or unfit index costs no hashing of a
    // large file.
    auto index = fetch_index(client, pack_url + std::string(delta::INDEX_SUFFIX), pack);
    if (!index) return std::unexpected(index.error());

    delta::LocalChunks local(*index);
    // The callback never fails, so an error here comes from chunking the old copy.
    auto chunked = delta::chunk_file(old_copy, [&](const delta::FileChunk& chunk) -> Status {
        local.offer(chunk);
        return {};
    });
    if (!chunked) return std::unexpected(chunked.error());
    const std::vector<delta::RebuildStep> plan = delta::plan_rebuild(*index, local);

    std::vector<net::ByteRange> ranges;
    for (const delta::RebuildStep& step : plan) {
        if (step.source == delta::RebuildStep::Source::remote) {
            // Both ends of a byte range are inclusive, hence the -1: offset 1000 and length 500
            // give 1000 to 1499.
            ranges.push_back({step.offset, step.offset + step.length - 1});
        }
    }
    // The ranges stand in plan order, and the loop below calls next() once for each remote step;
    // the two must stay in step, or bytes would land in the wrong place.
    RangedFetch remote(client, pack_url, ranges);

    auto old_file = storage::File::open_read(old_copy, storage::Entry::own_file);
    if (!old_file) {
        return fail("reading " + platform::path_display(old_copy) + ": " +
                    system_error_text(old_file.error()));
    }
    // Never truncated or written through when something else stands at its
    // name (the caller then removes it and downloads the pack whole).
    auto output = storage::File::create(temporary, storage::Entry::own_file);
    if (!output) {
        return fail("creating " + platform::path_display(temporary) + ": " +
                    system_error_text(output.error()));
    }
    output->write_back_as_written();
    // Progress runs to the index's size, because the manifest's may be 0.
    PackWriter writer(*output, temporary, pack.name, index->pack_size, sink);
    std::vector<char> buffer(DOWNLOAD_BUFFER_SIZE);

    for (const delta::RebuildStep& step : plan) {
        if (step.source == delta::RebuildStep::Source::local) {
            if (auto copied =
                    copy_local(*old_file, old_copy, step.local_offset, step.length, buffer, writer);
                !copied) {
                return std::unexpected(copied.error());
            }
            continue;
        }
        // Each fetched chunk is checked against its digest as it passes.
        std::size_t chunk = step.first_chunk;
        // Bytes still missing from the current chunk. It lives outside the callback, as do the
        // chunk number and the hasher, because a chunk may be spread over several calls.
        std::uint64_t chunk_left = index->chunks[chunk].length;
        std::optional<storage::Blake3Hasher> hasher(std::in_place);
        auto fetched = remote.next([&](std::span<const char> bytes) -> Status {
            // Written before the check, so a bad chunk is already in the temporary file when the
            // error is returned; the file must not be used after a failure.
            if (auto written = writer.write(bytes); !written) return written;
            while (!bytes.empty()) {
                // Pieces need not end where chunks do. With chunks of 300 and 200 bytes, a piece
                // of 400 finishes and checks the first, then leaves 100 bytes in the second with
                // `chunk_left` at 100.
                const std::size_t n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), chunk_left));
                hasher->update(bytes.data(), n);
                bytes = bytes.subspan(n);
                chunk_left -= n;
                if (chunk_left > 0) continue;
                if (hasher->finalize() != index->chunks[chunk].digest) {
                    return fail("chunk " + std::to_string(chunk) + " of " + pack_url +
                                " does not match its digest in the index");
                }
                // A fresh hasher for the next chunk, since the old one has been finalized.
                hasher.emplace();
                // After the step's last chunk no length is looked up, as that chunk may also be
                // the index's last.
                if (++chunk < step.first_chunk + step.chunk_count) {
                    chunk_left = index->chunks[chunk].length;
                }
            }
            return {};
        });
        if (!fetched) return std::unexpected(fetched.error());
    }
    // Flushing it is the caller's: a pack's flush waits until the end of the run.
    output->start_write_back();
    // Closing can still report a failed write, so no digest is handed out before it succeeds.
    if (auto closed = output->close(); !closed) {
        return fail("writing " + platform::path_display(temporary) + ": " +
                    system_error_text(closed.error()));
    }
    RebuildReport report;
    report.digest_hex = writer.finish();
    report.fetched_bytes = delta::remote_bytes(plan);
    // The 1 is the request for the index.
    report.requests = 1 + remote.requests();
    return report;
}

}  // namespace kestrin::sync
