#pragma once
// One sync of the player's copy with the content server: manifest, packs,
// stored manifest and content version, then the game client.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "platform/error.h"
#include "platform/target.h"
#include "signing/trust.h"
#include "sync/events.h"
#include "sync/verified_packs.h"

namespace kestrin::sync {

// This build's key in the manifest's game releases.
inline constexpr std::string_view PLATFORM_KEY =
    platform::IS_WINDOWS ? "windows_x86_64" : "linux_x86_64";

// The most a /manifest body may hold (and so manifest.pb and version.txt, which
// come from it). A real manifest of tens of thousands of packs is a few MiB;
// with the decoded copy and the stored encoding beside it, a manifest at this
// bound keeps the whole sync well under 64 MiB of memory, whatever the server
// sends. A longer body is a failed manifest fetch.
inline constexpr std::uint64_t MAX_MANIFEST_BYTES = std::uint64_t{8} << 20;  // 8 MiB

// The manifest fetch tries at most MANIFEST_ATTEMPTS times, again only after
// a failure that came fast (a connection refused or reset, a 5xx from an
// edge) and only while this long has not passed since its first try: the
// player learns soon that the server cannot be reached. Each request keeps
// the client's own time limits, and no total cuts a slow transfer that works.
inline constexpr std::chrono::milliseconds MANIFEST_RETRY_WINDOW{5000};
inline constexpr int MANIFEST_ATTEMPTS = 3;

// How a run checks the packs already on disk.
struct VerifyOptions {
    // Hash every pack whatever the record of verified packs says, and check
    // them also when the content version changed, downloading each pack whose
    // file differs from the manifest: the player's "repair files" action.
    // Otherwise verify mode trusts packs whose recorded facts still hold
    // (verified_packs.h) and hashes every pack when a full check is due.
    // A repair and a full check also hash every file of the installed client
    // that the release's client index lists, and when one is missing or
    // different, install the build again through a client patch, keeping
    // the files the index does not list.
    bool repair = false;
    // Workers that hash packs; 0: one per core.
    unsigned hash_threads = 0;
    // How many bytes of trusted packs a start hashes in rotation all the same
    // (pack_selection.h); 0: none.
    std::uint64_t rotation_bytes = ROTATION_BYTES_PER_START;
};

// Everything a run reads besides the servers' replies and the files under the
// two folders. The caller resolves it for each run (config/settings.h).
struct SyncSettings {
    std::string sync_url;       // the content host: {sync_url}/manifest, {sync_url}/data/{name}
    std::string releases_host;  // the release host: {releases_host}/{archive_path}
    // The download root (config/download_root.h); nothing when none could be
    // determined, which fails the run before anything is fetched.
    std::optional<std::filesystem::path> download_root;
    // The game client's folder; nothing when none could be determined, which
    // fails a client install.
    std::optional<std::filesystem::path> client_folder;
};

// Sends events to `sink`; returns an error text on the failures that stop the run.
// Checks the manifest's signature with the keys this launcher was built with.
Status run(const SyncSettings& settings, const StatusSink& sink, const VerifyOptions& verify = {});

// The same with the given trust. With keys, a manifest whose signature is
// missing or not accepted is treated as an unreachable server: nothing on
// disk changes and the run ends with the non-critical error. When the record
// of accepted signatures is damaged or cannot be read or written, the
// manifest is refused too, but as a critical error that names the record
// (signature_record_message); nothing else on disk changes.
// `http` sets up the run's HTTP client (the launcher uses the defaults).
Status run(const SyncSettings& settings, const StatusSink& sink, const signing::Trust& trust,
           const net::HttpClientOptions& http = {}, const VerifyOptions& verify = {});

}  // namespace kestrin::sync
