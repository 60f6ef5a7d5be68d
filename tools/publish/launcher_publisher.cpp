/*
 * Checks the options, prepares the platform's feed folder under the site's releases, then packs
 * the build into that feed while holding the site lock. With signing options set, the feed file
 * that packing returned is signed afterwards, because the signature covers that file as the new
 * release left it.
 */
#include "launcher_publisher.h"

#include "platform/paths.h"
#include "site_layout.h"
#include "site_lock.h"
#include "update/package.h"

namespace kestrin::tools {

Expected<LauncherReport> publish_launcher(const LauncherOptions& options) {
    if (options.platform != "win" && options.platform != "linux") {
        return fail("the platform must be 'win' or 'linux', got '" + options.platform + "'");
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(options.app, ec)) {
        return fail("the launcher folder " + platform::path_display(options.app) +
                    " is not a folder");
    }
    const SiteLayout site{options.site};
    const auto feed = site.releases() / "launcher" / options.platform;
    std::filesystem::create_directories(feed, ec);
    if (ec) return fail("creating " + platform::path_display(feed) + ": " + system_error_text(ec));
    // The lock object lives until the function returns, so packing and signing both happen under
    // it.
    auto lock = SiteLock::acquire(site.lock_file());
    if (!lock) return std::unexpected(lock.error());

    // Opening the signer before packing lets a key that cannot be opened fail the call while the
    // feed is still unchanged.
    std::optional<SiteSigner> signer;
    if (options.signing) {
        auto opened = SiteSigner::open(site, *options.signing);
        if (!opened) return fail(opened.error());
        signer.emplace(std::move(*opened));
    }

    // With platform "win" and no channel given, the channel is "win" too.
    const std::string channel = options.channel.empty() ? options.platform : options.channel;
    auto published = update::pack_release(options.app, options.id, options.version, channel, feed);
    if (!published) return std::unexpected(published.error());
    LauncherReport report{published->package_file, published->feed_file, published->asset.size};
    if (signer) {
        auto envelope =
            signer->sign(published->feed_file, feed_signature_path(published->feed_file),
                         signing::SignedKind::feed, channel);
        if (!envelope) return fail(envelope.error());
        report.signature_sequence = envelope->sequence;
    }
    return report;
}

}  // namespace kestrin::tools
