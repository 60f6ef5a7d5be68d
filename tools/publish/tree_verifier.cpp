/*
 * Checks a published tree much as a launcher would and collects what is wrong instead of stopping
 * at the first problem. verify_tree works out the content and release roots, checks the launcher
 * feeds, then reads the manifest and walks its packs and client releases. The helper functions
 * share one Verifier, which appends to the report and passes progress to the observer. An
 * unreadable or undecodable manifest ends the run, since the remaining checks take their names,
 * sizes and digests from it.
 */
#include "tree_verifier.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "client_index_check.h"
#include "config/download_root.h"
#include "content_publisher.h"
#include "delta/pack_index.h"
#include "file_ops.h"
#include "pack_names.h"
#include "platform/paths.h"
#include "platform/unicode.h"
#include "signing/acceptance.h"
#include "site_layout.h"
#include "storage/blake3.h"
#include "storage/reading.h"
#include "sync/proto/manifest.h"
#include "update/feed.h"
#include "update/package.h"

namespace kestrin::tools {
namespace fs = std::filesystem;
namespace {

// Holds references, so the report and the observer must outlive it; verify_tree keeps all three
// within one call.
class Verifier {
  public:
    Verifier(VerifyReport& report, const VerifyObserver& observer)
        : report_(report), observer_(observer) {}

    // Checks one file against the manifest's size and digest; `label` names it in problems.
    void check_file(const std::string& label, const fs::path& path, std::uint64_t expected_size,
                    const std::string& expected_hex) {
        std::error_code ec;
        // status follows symbolic links, so a dangling link is reported as missing.
        const auto status = fs::status(path, ec);
        if (!fs::exists(status)) {
            problem(label + ": missing (" + platform::path_display(path) + ")");
            return;
        }
        if (!fs::is_regular_file(status)) {
            problem(label + ": not a regular file (" + platform::path_display(path) + ")");
            return;
        }
        // This size serves the progress reports; the comparison below uses the size returned with
        // the digest, so both verdicts come from the same reading of the file.
        const auto size = fs::file_size(path, ec);
        if (observer_) observer_(label, 0, ec ? 0 : size);
        auto hashed = storage::blake3_file(path, [&](std::uint64_t done) {
            if (observer_) observer_(label, done, size);
        });
        if (!hashed) {
            problem(label + ": " + hashed.error());
            return;
        }
        // An expected size of 0 is not compared, leaving the digest to decide. A wrong size does
        // not end the check, so one file can add both problems.
        if (expected_size != 0 && hashed->size != expected_size) {
            problem(label + ": size " + std::to_string(hashed->size) +
                    " bytes, the manifest says " + std::to_string(expected_size));
        }
        if (hashed->blake3_hex != expected_hex) {
            problem(label + ": checksum mismatch: manifest " + printable(expected_hex) + ", file " +
                    hashed->blake3_hex);
        }
    }

    void problem(std::string text) { report_.problems.push_back(std::move(text)); }
    void progress(const std::string& item, std::uint64_t done, std::uint64_t total) {
        if (observer_) observer_(item, done, total);
    }
    static std::string printable(const std::string& text) { return platform::to_valid_utf8(text); }

  private:
    VerifyReport& report_;
    const VerifyObserver& observer_;
};

// A pack's index, when the tree has one: a site published before indexes
// existed has none, and launchers then download packs whole.
void check_index(const std::string& label, const fs::path& pack_path, Verifier& verifier,
                 VerifyReport& report) {
    fs::path index_path = pack_path;
    index_path += std::string(delta::INDEX_SUFFIX);
    std::error_code ec;
    // symlink_status does not follow links, so a dangling index link counts as present and fails
    // at the read instead of passing as a pack without an index.
    if (!fs::exists(fs::symlink_status(index_path, ec))) return;
    ++report.indexes_checked;
    auto bytes = storage::read_file(index_path, delta::MAX_INDEX_BYTES);
    if (!bytes) {
        verifier.problem(label + " index: " + bytes.error());
        return;
    }
    auto parsed = delta::parse_index(*bytes);
    if (!parsed) {
        verifier.problem(label + " index: " + parsed.error());
        return;
    }
    // The index is built again from the pack and the two are compared. When that fails, as for a
    // missing pack, nothing is added here; verify_tree has run check_file on the pack just before.
    auto actual = delta::index_file(pack_path);
    if (actual && *actual != *parsed) {
        verifier.problem(label + " index: does not describe the pack beside it");
    }
}

// Lets a feed write its hex digests in either case. The unsigned char parameters matter because
// std::tolower is undefined for negative values other than EOF.
bool equal_ignoring_case(const std::string& a, const std::string& b) {
    return std::ranges::equal(
        a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// A launcher's checks on a signature file, except the sequence number (which
// only a launcher's history can judge).
void check_signature(const fs::path& file, const std::string& where, signing::SignedKind kind,
                     const std::string& channel,
                     const std::vector<signing::PublicKey>& trusted_keys, Verifier& verifier,
                     VerifyReport& report) {
    fs::path signature_path = file;
    signature_path += ".sig";
    std::error_code ec;
    if (!fs::exists(signature_path, ec)) {
        // A missing signature is a problem only for a caller that named trusted keys; without them
        // an unsigned tree passes.
        if (!trusted_keys.empty()) verifier.problem(where + ": no signature file");
        return;
    }
    ++report.signatures_checked;
    auto signature = storage::read_file(signature_path);
    auto bytes = storage::read_file(file);
    if (!signature || !bytes) {
        verifier.problem(where + ": " + (signature ? bytes.error() : signature.error()));
        return;
    }
    auto parsed = signing::parse_signature_file(*signature);
    if (!parsed) {
        verifier.problem(where + " signature: " + parsed.error());
        return;
    }
    // Judged against its own key first, so the only difference left is whom it trusts.
    signing::Trust trust;
    // With no trusted keys given, the file's own key is used: this shows that the signature fits
    // the bytes, not who made it.
    trust.keys = trusted_keys.empty() ? std::vector{parsed->key} : trusted_keys;
    trust.clock_skew = std::chrono::seconds(0);
    auto checked = signing::check_signed_file(trust, *bytes, *signature, kind, channel, 0);
    if (!checked) verifier.problem(where + " signature: " + checked.error());
}

// Every package that a releases.*.json of the launcher's feeds lists, as a
// launcher would accept it: same size, same SHA-256 (SHA-1 when there is none).
void check_launcher_feeds(const fs::path& release_root, Verifier& verifier, VerifyReport& report,
                          const std::vector<signing::PublicKey>& trusted_keys) {
    std::error_code ec;
    // A release root without a launcher folder sets ec and ends the loop at once, adding no
    // problem.
    for (fs::directory_iterator platforms(release_root / "launcher", ec);
         !ec && platforms != fs::directory_iterator(); platforms.increment(ec)) {
        if (!platforms->is_directory()) continue;
        std::error_code inner;
        for (fs::directory_iterator it(platforms->path(), inner);
             !inner && it != fs::directory_iterator(); it.increment(inner)) {
            const std::string feed_name = it->path().filename().string();
            if (!feed_name.starts_with("releases.") || !feed_name.ends_with(".json")) continue;
            const std::string where =
                "launcher feed " + platforms->path().filename().string() + "/" + feed_name;
            // Cuts 9 characters in front and 5 behind, so "releases.beta.json" gives "beta", the
            // channel the signature is checked against.
            const std::string channel = feed_name.substr(9, feed_name.size() - 9 - 5);
            check_signature(it->path(), where, signing::SignedKind::feed, channel, trusted_keys,
                            verifier, report);
            auto text = storage::read_file(it->path());
            Expected<std::vector<update::ReleaseAsset>> assets =
                text ? update::parse_feed(*text) : fail(text.error());
            if (!assets) {
                verifier.problem(where + ": " + assets.error());
                continue;
            }
            for (const auto& asset : *assets) {
                const std::string label = where + " " + Verifier::printable(asset.file_name);
                // Tested before the name is joined to the platform folder, so a refused name never
                // becomes a path to open.
                if (auto problem = file_name_problem(asset.file_name)) {
                    verifier.problem(label + ": the file name " + *problem);
                    continue;
                }
                const fs::path package = platforms->path() / asset.file_name;
                if (!fs::is_regular_file(package, ec)) {
                    verifier.problem(label + ": missing (" + platform::path_display(package) + ")");
                    continue;
                }
                ++report.launcher_packages_checked;
                auto digests = update::digest_file(package);
                if (!digests) {
                    verifier.problem(label + ": " + digests.error());
                    continue;
                }
                if (digests->size != asset.size) {
                    verifier.problem(label + ": size " + std::to_string(digests->size) +
                                     " bytes, the feed says " + std::to_string(asset.size));
                }
                // An asset with neither digest falls to the SHA-1 branch and is reported as a
                // mismatch, because an empty text equals no computed digest.
                const bool by_sha256 = !asset.sha256.empty();
                if (!equal_ignoring_case(by_sha256 ? digests->sha256 : digests->sha1,
                                         by_sha256 ? asset.sha256 : asset.sha1)) {
                    verifier.problem(label + (by_sha256 ? ": SHA-256" : ": SHA-1") + " mismatch");
                }
            }
        }
    }
}

bool is_lower_hex_digest(const std::string& text) {
    // A BLAKE3 digest of 256 bits takes 64 hex digits at 4 bits each. Upper case is refused
    // because check_file compares digests as exact text.
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

VerifyReport verify_tree(const fs::path& tree, const std::optional<fs::path>& releases,
                         const VerifyObserver& observer,
                         const std::vector<signing::PublicKey>& trusted_keys) {
    VerifyReport report;
    Verifier verifier(report, observer);

    fs::path content_root = tree;
    std::optional<fs::path> release_root = releases;
    std::error_code ec;
    // A manifest directly in the folder marks a bare content tree. Otherwise a content or releases
    // entry marks a whole site, whose own release root is used unless the caller gave one.
    if (!fs::exists(tree / "manifest", ec) &&
        (fs::exists(tree / "content", ec) || fs::exists(tree / "releases", ec))) {
        const SiteLayout site{tree};
        content_root = site.content();
        if (!release_root) release_root = site.releases();
    }

    // Done before the manifest is read, so the feeds are checked even when a bad manifest ends the
    // run. Without a release root they are skipped.
    if (release_root) check_launcher_feeds(*release_root, verifier, report, trusted_keys);

    const fs::path manifest_path = content_root / "manifest";
    auto bytes = storage::read_file(manifest_path);
    if (!bytes) {
        verifier.problem("manifest: " + bytes.error());
        return report;
    }
    check_signature(manifest_path, "manifest", signing::SignedKind::manifest,
                    std::string(signing::CONTENT_CHANNEL), trusted_keys, verifier, report);
    auto manifest = sync::proto::decode_manifest(*bytes);
    if (!manifest) {
        verifier.problem("manifest: decoding " + platform::path_display(manifest_path) + ": " +
                         manifest.error());
        return report;
    }

    std::set<std::string> names;
    for (const auto& pack : manifest->packs) {
        const std::string label = "pack '" + Verifier::printable(pack.name) + "'";
        // A refused name skips the pack entirely, because the pack's path and its index path are
        // built from it.
        if (auto problem = pack_name_problem(pack.name)) {
            verifier.problem(label + ": the name " + *problem);
            continue;
        }
        // Duplicates and malformed checksums are recorded without skipping the pack, so its file
        // is still examined and counted.
        if (!names.insert(pack.name).second) verifier.problem(label + ": listed more than once");
        if (!is_lower_hex_digest(pack.checksum_blake3)) {
            verifier.problem(label + ": the checksum is not 64 lower-case hex digits");
        }
        const fs::path pack_path = config::DownloadRoot{content_root}.data().pack(pack.name);
        verifier.check_file(label, pack_path, pack.compressed_size, pack.checksum_blake3);
        check_index(label, pack_path, verifier, report);
        ++report.packs_checked;
    }

    std::set<std::string> platforms;
    for (const auto& release : manifest->releases) {
        const std::string label = "client '" + Verifier::printable(release.platform) + "'";
        if (!platforms.insert(release.platform).second) {
            verifier.problem(label +
                             ": more than one release for the platform (the first one counts)");
        }
        if (release.version.empty()) verifier.problem(label + ": no version");
        // A bad executable path is recorded and the checks go on; a bad archive path ends them for
        // this release, because it is joined to the release root below.
        if (auto problem = relative_path_problem(release.executable)) {
            verifier.problem(label + ": the executable path " + *problem);
        }
        if (auto problem = relative_path_problem(release.archive_path)) {
            verifier.problem(label + ": the archive path " + *problem);
            continue;
        }
        // For "clients/ab/game.zip" this gives "game.zip". With no slash rfind returns npos, npos
        // + 1 wraps to 0 and the whole text is kept.
        const std::string file_name =
            release.archive_path.substr(release.archive_path.rfind('/') + 1);
        if (!has_supported_archive_suffix(file_name)) {
            verifier.problem(label + ": archive '" + Verifier::printable(file_name) +
                             "' has no suffix the launcher can unpack");
        }
        if (!is_lower_hex_digest(release.checksum_blake3)) {
            verifier.problem(label + ": the checksum is not 64 lower-case hex digits");
        }
        // A bare content tree checked without a release root gets just the manifest's fields
        // verified, not the archives.
        if (release_root) {
            const fs::path archive = *release_root / release.archive_path;
            verifier.check_file(label, archive, release.compressed_size, release.checksum_blake3);
            ++report.archives_checked;
            // An empty digest means the release names no client index to check. The returned lines
            // go into the report as they are, and progress runs under an item name of its own,
            // apart from the archive's.
            if (!release.client_index_blake3.empty()) {
                const std::string item = label + " chunk file";
                for (std::string& line : check_client_index(
                         label, archive, release, [&](std::uint64_t done, std::uint64_t total) {
                             verifier.progress(item, done, total);
                         })) {
                    verifier.problem(std::move(line));
                }
                ++report.client_indexes_checked;
            }
        }
    }
    return report;
}

}  // namespace kestrin::tools
