#pragma once
// The launcher's self-update: the start-up hook and the check against the feed.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "signing/trust.h"

namespace kestrin::update {

// Runs first in main(). Handles the update framework's own arguments (for
// instance finishing an update) and may end the process; otherwise returns at once.
void run_startup_hook(int argc, char** argv);

// What the check reads, resolved by the caller.
struct UpdateSettings {
    // Where the feed is: {releases_host}/launcher/{platform}.
    std::string releases_host;
    // The download root, whose signatures/ folder keeps the accepted sequence
    // numbers; nothing: none are kept, so a replayed older feed is not noticed.
    std::optional<std::filesystem::path> download_root;
};

// Checks the feed for a newer launcher, downloads it and applies it,
// restarting the launcher (then it does not return). Reports "[update] ..."
// lines on standard error; never fails the caller.
void check_and_apply(const UpdateSettings& settings,
                     const std::function<void(const std::string&)>& status);

// The same with the given trust instead of the built-in keys. With keys, the
// feed's signature is checked and the accepted sequence numbers are kept
// under the download root; a refused feed is a failed check.
void check_and_apply(const UpdateSettings& settings,
                     const std::function<void(const std::string&)>& status,
                     const signing::Trust& trust);

}  // namespace kestrin::update
