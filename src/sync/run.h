#pragma once
// One sync of the player's copy with the content server: manifest, packs,
// stored manifest and content version, then the game client.

#include <cstdint>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "platform/error.h"
#include "platform/target.h"
#include "signing/trust.h"
#include "sync/events.h"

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

// Sends events to `sink`; returns an error text on the failures that stop the run.
// Checks the manifest's signature with the keys this launcher was built with.
Status run(const std::string& sync_url, const std::string& releases_host, const StatusSink& sink);

// The same with the given trust. With keys, a manifest whose signature is
// missing or not accepted is treated as an unreachable server: nothing on
// disk changes and the run ends with the non-critical error.
// `http` sets up the run's HTTP client (the launcher uses the defaults).
Status run(const std::string& sync_url, const std::string& releases_host, const StatusSink& sink,
           const signing::Trust& trust, const net::HttpClientOptions& http = {});

}  // namespace kestrin::sync
