#pragma once
// What a sync run reports: progress and exactly one final outcome. Texts are
// complete and ready for the player.

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace kestrin::sync {

struct CheckingVersion {
    bool operator==(const CheckingVersion&) const = default;
};
struct VerifyingFiles {
    bool operator==(const VerifyingFiles&) const = default;
};
struct UpToDate {
    bool operator==(const UpToDate&) const = default;
};
struct Downloading {
    std::string name;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool operator==(const Downloading&) const = default;
};
// The whole run's downloads so far, sent beside the Downloading events when the
// manifest gives the size of everything the run fetches (never otherwise), a
// few times a second at most and at the end of each download.
struct RunProgress {
    std::uint64_t done = 0;       // bytes of this run's downloads on disk
    std::uint64_t total = 0;      // bytes of all of them; never below `done`
    double bytes_per_second = 0;  // smoothed; 0 until first measured
    bool operator==(const RunProgress&) const = default;
};
struct Installing {
    std::string name;
    bool operator==(const Installing&) const = default;
};
// What a run put back of an installation that was already at the server's
// version: packs it found damaged or missing, and the game client when the
// program or other files of the build were missing or damaged.
struct Restored {
    std::vector<std::string> packs;  // in the manifest's order
    bool client = false;
    // How many files of the client were rebuilt; 0 when the whole archive
    // was installed again instead.
    std::uint64_t client_files = 0;
    bool empty() const { return packs.empty() && !client; }
    bool operator==(const Restored&) const = default;
};
struct Updated {
    std::string version;
    Restored restored = {};
    bool operator==(const Updated&) const = default;
};
struct SyncError {
    std::string message;
    bool critical = false;
    bool operator==(const SyncError&) const = default;
};

using SyncEvent = std::variant<CheckingVersion, VerifyingFiles, UpToDate, Downloading, Installing,
                               Updated, SyncError, RunProgress>;

// Called synchronously on the syncing thread, once per event, in order. It may block.
using StatusSink = std::function<void(SyncEvent)>;

// The name the client download and install events carry.
inline constexpr const char* GAME_CLIENT_NAME = "Cliente del juego";

}  // namespace kestrin::sync
