#pragma once
// The update manager: checks the feed for a newer release of the running
// launcher, downloads and verifies it, and hands it to the update helper.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/error.h"
#include "signing/trust.h"
#include "update/feed.h"
#include "update/installation.h"

namespace kestrin::net {
class HttpClient;
}

namespace kestrin::update {

// A verified package in the installation's packages folder; removed when dropped.
class DownloadedRelease {
  public:
    DownloadedRelease(ReleaseAsset asset, std::filesystem::path file);
    DownloadedRelease(DownloadedRelease&& other) noexcept;
    DownloadedRelease& operator=(DownloadedRelease&& other) noexcept;
    ~DownloadedRelease();

    const ReleaseAsset& asset() const { return asset_; }
    const std::filesystem::path& file() const { return file_; }
    void discard();

  private:
    ReleaseAsset asset_;
    std::filesystem::path file_;
};

// How the feed's signature, releases.{channel}.json.sig beside it, is checked.
struct FeedSignatureCheck {
    signing::Trust trust;                 // no keys: the feed is taken as it arrives
    std::filesystem::path record_folder;  // the accepted sequence numbers
};

// The whole check, feed and signature, ends by this long after it began: a
// slow release host never holds the content sync back for longer.
inline constexpr std::chrono::milliseconds UPDATE_CHECK_TIME_LIMIT{8000};

class UpdateManager {
  public:
    // Fails when `program` is not run from an installation (see installation.h).
    static Expected<UpdateManager> create(std::string feed_location,
                                          const std::filesystem::path& program,
                                          FeedSignatureCheck signature_check = {});

    UpdateManager(UpdateManager&&) noexcept;
    UpdateManager& operator=(UpdateManager&&) noexcept;
    ~UpdateManager();

    const Installation& installation() const { return installation_; }

    // The newest full release above the installed version, or nothing. With
    // trusted keys, a feed whose signature is not accepted is a failed check.
    // Running out of the check's time limit is a failed check too.
    Expected<std::optional<ReleaseAsset>> check_for_updates();
    // UPDATE_CHECK_TIME_LIMIT unless set; tests make it short.
    void set_check_time_limit(std::chrono::milliseconds limit) { check_time_limit_ = limit; }

    // Downloads the release to a temporary file and accepts it only when its
    // size and digest match the feed.
    Expected<DownloadedRelease> download(const ReleaseAsset& release);

    // Unpacks the release beside the installation, starts the update helper and
    // ends this process. Returns only when something failed, with the reason;
    // the installation is then unchanged.
    std::string apply_and_restart(DownloadedRelease release);

  private:
    UpdateManager(std::string feed_location, std::filesystem::path program,
                  Installation installation);
    net::HttpClient& client();
    Status accept_feed(std::string_view feed);

    std::string feed_location_;
    std::filesystem::path program_;
    Installation installation_;
    std::string staging_id_;
    FeedSignatureCheck signature_check_;
    std::unique_ptr<net::HttpClient> client_;
    std::chrono::milliseconds check_time_limit_ = UPDATE_CHECK_TIME_LIMIT;
};

// Called by the start-up hook when the update helper restarted this launcher
// after a failed update: no further update is tried until the next start.
void note_failed_update_in_this_start();

}  // namespace kestrin::update
