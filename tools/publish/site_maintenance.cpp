/*
 * Signs a live site's manifest and launcher feeds again, or moves its content back one generation.
 * Both operations take the site lock first and keep it until they return, so that two runs cannot
 * change the signing counter or the content link together. Signing goes through one SiteSigner per
 * run, which numbers each signature. A rollback prepares the older generation and switches the
 * served link as its last step, so a failure before that leaves the served content as it was.
 */
#include "site_maintenance.h"

#include <algorithm>

#include "content_publisher.h"
#include "platform/paths.h"
#include "signing/trust.h"
#include "site_layout.h"
#include "site_lock.h"

namespace kestrin::tools {
namespace fs = std::filesystem;
namespace {

std::string display(const fs::path& path) {
    return platform::path_display(path);
}

// The complete generations, oldest first (their names start with a zero-padded number).
std::vector<std::string> complete_generations(const SiteLayout& site) {
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that cannot be opened sets ec, so the loop does not run and the list comes back
    // empty.
    for (fs::directory_iterator it(site.generations(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Names ending in .partial are left out, so a rollback never picks one as its target.
        if (!name.ends_with(".partial") && it->is_directory()) names.push_back(name);
    }
    // Directory order is unspecified, and rollback_content relies on the sort to find the next
    // older generation just before the current one.
    std::ranges::sort(names);
    return names;
}

// The launcher feeds of the release root: {platform}/releases.{channel}.json.
std::vector<std::pair<fs::path, std::string>> launcher_feeds(const SiteLayout& site) {
    std::vector<std::pair<fs::path, std::string>> feeds;
    std::error_code ec;
    for (fs::directory_iterator platforms(site.releases() / "launcher", ec);
         !ec && platforms != fs::directory_iterator(); platforms.increment(ec)) {
        // Each platform has its own error code: a folder that cannot be listed, or a plain file,
        // is passed over and the outer loop goes on.
        std::error_code inner;
        for (fs::directory_iterator it(platforms->path(), inner);
             !inner && it != fs::directory_iterator(); it.increment(inner)) {
            const std::string name = it->path().filename().string();
            if (!name.starts_with("releases.") || !name.ends_with(".json")) continue;
            // Drops the 9 characters of "releases." and the 5 of ".json": "releases.stable.json"
            // has 20, leaving the 6 of "stable".
            const std::string channel = name.substr(9, name.size() - 9 - 5);
            if (signing::is_channel_name(channel)) feeds.emplace_back(it->path(), channel);
        }
    }
    std::ranges::sort(feeds);
    return feeds;
}

}  // namespace

Expected<ResignReport> resign_site(const fs::path& root, const SigningOptions& options) {
    const SiteLayout site{root};
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return fail(display(root) + " is not a site folder");
    auto lock = SiteLock::acquire(site.lock_file());
    if (!lock) return std::unexpected(lock.error());
    auto signer = SiteSigner::open(site, options);
    if (!signer) return fail(signer.error());

    ResignReport report;
    // A site without a manifest may still have feeds to sign; finding neither is the error raised
    // at the end.
    if (fs::exists(site.content() / "manifest", ec)) {
        // Written through the link into the served generation; the rename is atomic there.
        const fs::path generation = fs::canonical(site.content(), ec);
        if (ec) return fail("reading " + display(site.content()) + ": " + system_error_text(ec));
        auto envelope =
            signer->sign(generation / "manifest", generation / "manifest.sig",
                         signing::SignedKind::manifest, std::string(signing::CONTENT_CHANNEL));
        if (!envelope) return fail(envelope.error());
        report.signed_files.push_back("content/manifest.sig (sequence " +
                                      std::to_string(envelope->sequence) + ")");
    }
    // Each feed takes a number of its own. If a later one fails, the signatures already replaced
    // stay in place.
    for (const auto& [feed, channel] : launcher_feeds(site)) {
        auto envelope =
            signer->sign(feed, feed_signature_path(feed), signing::SignedKind::feed, channel);
        if (!envelope) return fail(envelope.error());
        report.signed_files.push_back(display(feed_signature_path(feed).lexically_relative(root)) +
                                      " (sequence " + std::to_string(envelope->sequence) + ")");
    }
    if (report.signed_files.empty()) return fail(display(root) + " serves nothing to sign");
    return report;
}

Expected<RollbackReport> rollback_content(const fs::path& root,
                                          const std::optional<SigningOptions>& signing) {
    const SiteLayout site{root};
    auto lock = SiteLock::acquire(site.lock_file());
    if (!lock) return std::unexpected(lock.error());

    std::error_code ec;
    const fs::path target = fs::read_symlink(site.content(), ec);
    if (ec) return fail(display(site.content()) + " is not a published content link");
    RollbackReport report;
    report.from = target.filename().string();
    const auto generations = complete_generations(site);
    const auto current = std::ranges::find(generations, report.from);
    if (current == generations.end()) {
        return fail("the served generation " + report.from + " is not among the kept ones");
    }
    // Tested before std::prev, which has no valid result at the first element.
    if (current == generations.begin()) {
        return fail("no generation older than " + report.from + " is kept");
    }
    report.to = *std::prev(current);
    const fs::path previous = site.generations() / report.to;

    const bool signed_site = fs::exists(site.content() / "manifest.sig", ec);
    // Refused before anything is written; switching without a new signature would serve the older
    // number.
    if (signed_site && !signing) {
        return fail(
            "the site's content is signed: give --sign-key to sign the rolled-back "
            "manifest anew");
    }
    if (signing) {
        auto signer = SiteSigner::open(site, *signing);
        if (!signer) return fail(signer.error());
        // The old generation is not served yet, so its signature can be replaced first.
        auto envelope =
            signer->sign(previous / "manifest", previous / "manifest.sig",
                         signing::SignedKind::manifest, std::string(signing::CONTENT_CHANNEL));
        if (!envelope) return fail(envelope.error());
        report.signature_sequence = envelope->sequence;
    }
    if (auto switched = switch_served_generation(site, report.to); !switched) {
        return fail(switched.error());
    }
    return report;
}

}  // namespace kestrin::tools
