#pragma once
// Building a new game client in the staging folder from the installed one
// and the chunks it lacks, instead of downloading the whole archive: the
// release's client index ({archive URL}.cidx, its digest in the manifest,
// docs/client-index.md) lists every file and its chunks. Installed files
// whose digest matches are copied, chunks of the files that changed are cut
// from them, and only the chunks found nowhere on disk are fetched, by byte
// range, from {archive URL}.chunks. Every file's digest is checked against
// the index as it is written. Anything unexpected is an error naming the
// reason, and the caller downloads the whole archive instead.
//
// Files are copied, never hard-linked: a link would let a game that writes
// into its own files (settings, logs, a patcher of its own) change the new
// client and the old one at once, and on Windows it would also tie the
// installed files to the staging folder's fate while the game has them open.
//
// Memory: the index (at most delta::MAX_CLIENT_INDEX_BYTES), a place per
// chunk of the new client (about 100 bytes a chunk) and a few buffers of a
// chunk's size; never a whole file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "config/download_root.h"
#include "net/http_client.h"
#include "platform/error.h"
#include "sync/events.h"
#include "sync/proto/manifest.h"

namespace kestrin::sync {

struct ClientPatchReport {
    std::uint64_t fetched_bytes = 0;  // stored (compressed) chunk bytes fetched
    std::uint64_t requests = 0;       // the index's and the ranges'
    std::uint64_t copied_bytes = 0;   // bytes taken from the installed client
    // Files of the index that the installed client did not hold as listed
    // (missing or different), and so were built from chunks.
    std::uint64_t rebuilt_files = 0;
};

struct ClientPatchError {
    std::string message;
    // A failure no whole download can mend (the disk is full): the install
    // fails rather than downloading the archive.
    bool local = false;
};

// The size of the fetch once it is known, before the first byte of it, so
// the run's progress counts the bytes a patch fetches rather than the archive's.
using FetchSizeKnown = std::function<void(std::uint64_t bytes)>;

// Writes the new client into `folder.staging()`, an empty folder, from the
// client installed at `folder.path` and ranges of `archive_url` + ".chunks".
// Chunks fetched are kept in `folder.fetched_chunks()` (each one checked
// before it is kept or used again), so a patch interrupted after some of
// them goes on from there; the caller removes that file once the client is
// in place or given up. Sends Downloading events that count the stored
// bytes fetched (0 to what must be fetched), then Installing before the
// tree is written. On failure the staging folder
// may hold part of the client; the caller clears it.
std::expected<ClientPatchReport, ClientPatchError> patch_client(
    net::HttpClient& client, const std::string& archive_url, const proto::GameRelease& release,
    const config::ClientFolder& folder, const StatusSink& sink,
    const FetchSizeKnown& fetch_size_known = {});

// Whether the client installed at `installed` holds every file and folder of
// the release's client index as the index lists it (every file hashed). Files
// the index does not list are not looked at. Errors say why the index could
// not be fetched or used.
Expected<bool> client_matches_index(net::HttpClient& client, const std::string& archive_url,
                                    const proto::GameRelease& release,
                                    const std::filesystem::path& installed);

}  // namespace kestrin::sync
