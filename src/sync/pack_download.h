#pragma once
// Downloading one data pack: {sync_url}/data/{name} into {data}/{name}.download,
// hashed on the way, checked against the manifest's digest and renamed into
// place. The copy already on disk stays untouched until that rename.

#include <filesystem>
#include <string>

#include "net/http_client.h"
#include "platform/error.h"
#include "sync/events.h"
#include "sync/proto/manifest.h"

namespace kestrin::sync {

// Errors are complete texts for the player: "GET {url} failed: …",
// "GET {url} returned {status}", "creating {path}: …", "reading {url}: …",
// "writing {path}: …", "checksum mismatch for '{name}': expected … got …",
// "installing pack '{name}': …", or the refusal of a name that is not a plain
// file name. A failure before the digest check leaves the partial
// {name}.download behind; a mismatch deletes it.
Status download_pack(net::HttpClient& client, const std::string& sync_url,
                     const std::filesystem::path& data_dir, const proto::DataPack& pack,
                     const StatusSink& sink);

}  // namespace kestrin::sync
