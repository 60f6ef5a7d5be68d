#pragma once
// Building a new version of a pack from the copy already on disk: the new
// pack's index ({sync_url}/data/{name}.idx) says which chunks it is made of;
// those the old copy holds are copied from it, the rest are fetched from the
// new pack with range requests. Anything unexpected is an error naming the
// reason, and the caller downloads the pack whole instead.
//
// Memory: the index (at most delta::MAX_INDEX_BYTES) and, per chunk of the
// new pack, its entry, its place in the old copy and its step in the plan
// (about 150 bytes a chunk), plus a 1 MiB read buffer; never a whole pack.

#include <filesystem>
#include <string>

#include "net/http_client.h"
#include "platform/error.h"
#include "sync/events.h"
#include "sync/proto/manifest.h"

namespace kestrin::sync {

struct RebuildReport {
    std::string digest_hex;           // of the pack as written
    std::uint64_t fetched_bytes = 0;  // pack bytes fetched with ranges
    std::uint64_t requests = 0;       // the index's and the ranges'
};

// Writes the new pack to `temporary` (created or truncated) from `old_copy`
// and ranges of `pack_url`, sending Downloading events that count the bytes
// written (0 to the pack's size). Checks each fetched chunk's digest and
// returns the digest of the whole file written; comparing it with the
// manifest is the caller's job. The temporary file is left for the caller,
// closed but not flushed to the disk.
Expected<RebuildReport> rebuild_pack(net::HttpClient& client, const std::string& pack_url,
                                     const std::filesystem::path& old_copy,
                                     const std::filesystem::path& temporary,
                                     const proto::DataPack& pack, const StatusSink& sink);

}  // namespace kestrin::sync
