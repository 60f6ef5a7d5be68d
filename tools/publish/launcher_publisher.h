#pragma once
// Adding a launcher build to the launcher's update feed in a site's release
// root: {releases}/launcher/{platform}/, where launchers look for updates.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/error.h"
#include "site_signing.h"

namespace kestrin::tools {

struct LauncherOptions {
    std::filesystem::path site;
    std::filesystem::path app;  // the launcher's folder, as it is installed
    std::string id = "kestrin-launcher";
    std::string version;   // a semantic version
    std::string platform;  // "win" or "linux": the feed's folder
    std::string channel;   // empty: the platform's name, which launchers use by default
    // Sign the feed (releases.{channel}.json.sig beside it); unsigned when not set.
    std::optional<SigningOptions> signing;
};

struct LauncherReport {
    std::filesystem::path package;
    std::filesystem::path feed;
    std::uint64_t size = 0;
    std::uint64_t signature_sequence = 0;  // 0: not signed
};

Expected<LauncherReport> publish_launcher(const LauncherOptions& options);

}  // namespace kestrin::tools
