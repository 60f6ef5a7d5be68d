#pragma once
// The launcher's self-update: the start-up hook and the check against the feed.

#include <functional>
#include <string>

namespace kestrin::update {

// Runs first in main(). Handles the update framework's own arguments (for
// instance finishing an update) and may end the process; otherwise returns at once.
void run_startup_hook(int argc, char** argv);

// Checks {releases_host}/launcher/{platform} for a newer launcher, downloads it
// and applies it, restarting the launcher (then it does not return). Reports
// "[update] ..." lines on standard error; never fails the caller.
void check_and_apply(const std::string& releases_host,
                     const std::function<void(const std::string&)>& status);

}  // namespace kestrin::update
