#pragma once
// Downloading one data pack: {sync_url}/data/{name} into {data}/{name}.download,
// hashed on the way, checked against the manifest's digest and renamed into
// place. The copy already on disk stays untouched until that rename. Its flush
// to the disk comes later, for all the packs of a run together.

#include <filesystem>
#include <string>

#include "net/http_client.h"
#include "platform/error.h"
#include "storage/background_flush.h"
#include "sync/events.h"
#include "sync/proto/manifest.h"

namespace kestrin::sync {

// Errors are complete texts for the player: "GET {url} failed: …",
// "GET {url} returned {status}", "creating {path}: …", "reading {url}: …",
// "writing {path}: …", "checksum mismatch for '{name}': expected … got …",
// "installing pack '{name}': …", or the refusal of a name that is not a plain
// file name; a full disk is said in Spanish, naming the folder. The download
// continues a {name}.download left by an earlier attempt and retries transient
// failures (download.h); after a failure of the server it stays for the next
// run to continue, after any other failure it is removed, so a full disk gets
// its space back. The copy already on disk is untouched. A body longer than
// the manifest's `download_size` (64 GiB when it gives none) is refused as it
// arrives.
//
// The pack is installed without waiting for the disk: its file is renamed into
// place unflushed and handed to `flusher`. Nothing may vouch for the pack (the
// record of verified packs, the stored manifest, the content version) before
// flusher.finish() has reported no failure for its file; until then a power
// cut may leave a damaged file under its name, which the next start hashes
// because no record vouches for that file.
Status download_pack(net::HttpClient& client, const std::string& sync_url,
                     const std::filesystem::path& data_dir, const proto::DataPack& pack,
                     const StatusSink& sink, storage::BackgroundFlusher& flusher);

// The same for one pack, flushed to the disk before it returns; a failed
// flush is the error pack_flush_error gives.
Status download_pack(net::HttpClient& client, const std::string& sync_url,
                     const std::filesystem::path& data_dir, const proto::DataPack& pack,
                     const StatusSink& sink);

// The error for an installed pack whose file could not be flushed:
// "installing pack '{name}': writing {file}: …", or the Spanish text of a full
// disk naming the folder.
std::string pack_flush_error(const std::string& name,
                             const storage::BackgroundFlusher::Failure& failure);

}  // namespace kestrin::sync
