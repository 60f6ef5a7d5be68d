#pragma once
// Installing the game-client build a manifest names: download and verify the
// archive beside the client folder, unpack it into a staging folder, swap it
// in for the installed client with a way back, record the new version.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "net/http_client.h"
#include "sync/client_patch.h"
#include "sync/events.h"
#include "sync/proto/manifest.h"

namespace kestrin::sync {

struct ClientInstallOutcome {
    enum class Kind {
        Installed,          // the new build is in place and recorded
        ServerUnavailable,  // the archive could not be fetched from the release host
        InstallFailed,      // anything else
    };
    Kind kind = Kind::Installed;
    std::string message;  // empty when installed

    static ClientInstallOutcome installed() { return {Kind::Installed, {}}; }
    static ClientInstallOutcome server_unavailable(std::string message) {
        return {Kind::ServerUnavailable, std::move(message)};
    }
    static ClientInstallOutcome install_failed(std::string message) {
        return {Kind::InstallFailed, std::move(message)};
    }
    bool operator==(const ClientInstallOutcome&) const = default;
};

struct ClientInstallOptions {
    // Told how many bytes a client patch fetches once that is known, and the
    // archive's size again when the patch falls back to it, so that the run's
    // progress counts what is fetched.
    FetchSizeKnown fetch_size_known = {};
    // A repair of the installed build: whatever the installed client holds
    // besides the build's own files (the game's settings, the player's
    // screenshots) is carried into the new folder instead of left behind.
    bool keep_other_files = false;
    // Told what a client patch did when it built the new client (not when
    // the whole archive was installed instead).
    std::function<void(const ClientPatchReport&)> patched = {};
};

// Downloads {releases_host}/{archive_path} beside the client folder, unpacks it
// into the staging folder there (or, for a recorded client and a release with
// a client index, builds the new client there from the installed one and the
// chunks it lacks, client_patch.h; any doubt about that falls back to the
// whole archive, once, with one "[sync] client patch not used (…)" line) and
// flushes every file and folder of it to the disk, moves the installed client
// to the old folder, the staging folder into its place, writes client.toml,
// and only then removes the old client and the chunks a patch fetched (the
// names are config::ClientFolder's). An archive download that an earlier
// attempt left halfway is continued (download.h), and so is a patch's fetch
// of chunks; the other leftovers of an interrupted attempt are cleared on the
// way. At every failure the previous install stays usable: when the record
// cannot be written, the new build is taken out again and the old one, with
// its record, put back. `client_folder` is the client's folder (nothing when
// none could be determined: the install fails).
ClientInstallOutcome update_game_client(const std::string& releases_host,
                                        const std::optional<std::filesystem::path>& client_folder,
                                        const proto::GameRelease& release, net::HttpClient& client,
                                        const StatusSink& sink,
                                        const ClientInstallOptions& options = {});

// Whether update_game_client will first try to patch the installed client
// from the release's client index (a client of ours, a release with an index,
// no whole download left halfway to go on with). The patch then checks the
// room it really needs; a fallback to the whole archive checks the archive's.
bool will_try_client_patch(const std::optional<std::filesystem::path>& client_folder,
                           const proto::GameRelease& release);

// The folder the client folder is made in, where the archive, the staging
// copy and the old client go too: "/games/client/" is made in "/games", a
// bare "client" in the working folder, given as an absolute path so that a
// message can name it. Nothing for a folder without a parent.
std::optional<std::filesystem::path> client_parent_folder(
    const std::filesystem::path& client_folder);

// Puts back a client that an install moved aside when the process ended
// between the two renames of the swap: when `client_folder` is missing and
// the old folder beside it holds a client the launcher installed, that
// folder becomes the client folder again. Anything else is left as it is;
// errors are ignored (the next install clears the leftovers).
void restore_interrupted_swap(const std::optional<std::filesystem::path>& client_folder);

// Removes what an install that ended after recording the new client may have
// left beside it: the old client and the chunks fetched for a patch. Only to
// be called when the recorded client is the release's, so that neither can
// still serve an install under way; nothing happens without a record. Errors
// are ignored.
void clear_finished_install(const std::optional<std::filesystem::path>& client_folder);

}  // namespace kestrin::sync
