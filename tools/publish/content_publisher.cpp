/*
 * Publishes packs and client archives into a site folder as a numbered generation, then points the
 * site's content link at it. publish_content checks the options, lists the packs again and passes
 * them to a Publisher, whose run works under the site lock. It fills a ".partial" folder, renames
 * it when complete, switches the link and only then prunes. Packs are stored once per content and
 * hard-linked into generations, while client archives live outside generations at paths made from
 * their digests. Until the switch succeeds, guard objects remove the unfinished generation on
 * return; report_ gathers the manifest, counts and notes along the way.
 */
#include "content_publisher.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <set>
#include <utility>

#include "archive_contents.h"
#include "client_index_writer.h"
#include "config/download_root.h"
#include "delta/client_index.h"
#include "delta/pack_index.h"
#include "file_ops.h"
#include "pack_names.h"
#include "platform/paths.h"
#include "platform/unicode.h"
#include "signing/trust.h"
#include "site_layout.h"
#include "site_lock.h"
#include "site_signing.h"
#include "storage/blake3.h"
#include "storage/durable_write.h"
#include "storage/reading.h"

namespace kestrin::tools {
namespace fs = std::filesystem;
namespace {

struct PackFile {
    std::string name;
    fs::path path;
};

std::string display(const fs::path& path) {
    return platform::path_display(path);
}

std::string fs_failure(std::string_view action, const fs::path& path, const std::error_code& ec) {
    return std::string(action) + " " + display(path) + ": " + system_error_text(ec);
}

// The folder's files as packs, sorted by name; problems are appended.
std::vector<PackFile> list_packs(const fs::path& folder, std::vector<std::string>& problems) {
    std::vector<PackFile> packs;
    std::error_code ec;
    // Problems are appended rather than returned, so the caller can show them with those from
    // other checks. After a bad folder the list is empty, and the caller has to look at `problems`
    // to tell that from a folder without packs.
    if (!fs::is_directory(folder, ec)) {
        problems.push_back("the packs folder " + display(folder) + " is not a folder");
        return packs;
    }
    fs::directory_iterator it(folder, ec);
    if (ec) {
        problems.push_back(fs_failure("listing", folder, ec));
        return packs;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code kind_ec;
        // This test follows symbolic links, so a link to a regular file is accepted as a pack and
        // its target's bytes are what gets hashed and copied.
        if (!it->is_regular_file(kind_ec)) {
            problems.push_back("pack '" + platform::to_valid_utf8(name) +
                               "' is not a regular file (packs are plain files, not folders)");
            continue;
        }
        if (auto problem = pack_name_problem(name)) {
            problems.push_back("pack name '" + platform::to_valid_utf8(name) + "' " + *problem);
            continue;
        }
        packs.push_back({name, it->path()});
    }
    if (ec) problems.push_back(fs_failure("listing", folder, ec));
    // Sorted so that the manifest lists packs in the same order whatever order the file system
    // returns them in. It also fixes which name of a clashing pair is reported first.
    std::ranges::sort(packs, {}, &PackFile::name);

    // Windows folders ignore case, so "Maps.pak" and "maps.pak" would be one file there.
    std::map<std::string, std::string> seen;
    for (const auto& pack : packs) {
        // emplace leaves an existing key alone, so on a clash `existing` still holds the spelling
        // that came first in byte order.
        auto [existing, inserted] = seen.emplace(platform::lower_ascii(pack.name), pack.name);
        if (!inserted) {
            problems.push_back("packs '" + existing->second + "' and '" + pack.name +
                               "' differ only in letter case");
        }
    }
    return packs;
}

bool is_text_label(const std::string& text) {
    return !text.empty() && platform::is_valid_utf8(text) && !platform::is_blank(text);
}

// Content generations are numbered; the name also carries the time of the publish.
std::string next_generation_id(const fs::path& generations) {
    // With folders "000007-..." and "000009-....partial" the highest is 9 and the new name starts
    // with "000010". Leftover partial folders count too, so their numbers are not taken again. An
    // empty folder gives "000001".
    unsigned long highest = 0;
    std::error_code ec;
    for (fs::directory_iterator it(generations, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        // strtoul stops at the first character that is not a digit, here the '-' before the time,
        // so only the leading number is compared.
        highest = std::max(highest, std::strtoul(name.c_str(), nullptr, 10));
    }
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    char id[64];
    // Padding to six digits makes text order equal number order up to 999999; prune relies on this
    // when it sorts generation names.
    std::snprintf(id, sizeof id, "%06lu-%s", highest + 1, stamp);
    return id;
}

// Removes a half-written folder unless the publish got far enough to keep it.
class RemoveOnFailure {
  public:
    explicit RemoveOnFailure(fs::path path) : path_(std::move(path)) {}
    ~RemoveOnFailure() {
        if (!path_.empty()) {
            std::error_code ignored;
            fs::remove_all(path_, ignored);
        }
    }
    RemoveOnFailure(const RemoveOnFailure&) = delete;
    RemoveOnFailure& operator=(const RemoveOnFailure&) = delete;
    // Call it once the path has been renamed or must be kept; the empty path turns the destructor
    // into a no-op. remove_all also removes a single file, so the guard serves temporary files as
    // well as folders.
    void release() { path_.clear(); }

  private:
    fs::path path_;
};

// Carries out one publish. The options and the observer are held by reference and must outlive it,
// and report_ adds up over a run, so each publish needs a new Publisher.
class Publisher {
  public:
    Publisher(const ContentOptions& options, const PublishObserver& observer)
        : options_(options), observer_(observer), site_{options.site} {}

    Expected<PublishReport> run(const std::vector<PackFile>& packs);

  private:
    void report(PublishProgress::Stage stage, const std::string& item, std::uint64_t done = 0,
                std::uint64_t total = 0) const {
        if (observer_) observer_({stage, item, done, total});
    }
    storage::ByteProgress bytes(PublishProgress::Stage stage, const std::string& item,
                                std::uint64_t total) const {
        // The callback copies the stage, item and total but keeps a pointer to this Publisher, so
        // it must not be called after the Publisher is gone.
        return [this, stage, item, total](std::uint64_t done) { report(stage, item, done, total); };
    }
    // A size that cannot be read becomes 0 instead of an error. As a progress total that does no
    // harm, and the real failure shows up when the file itself is read.
    static std::uint64_t size_of(const fs::path& path) {
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        return ec ? 0 : size;
    }

    Expected<sync::proto::DataPack> place_pack(const PackFile& pack, const fs::path& data);
    Status place_index(const PackFile& pack, const storage::FileDigest& digest,
                       const fs::path& stored, const fs::path& data);
    Expected<sync::proto::GameRelease> place_client(const ClientInput& client);
    // Writes (or reuses) the archive's client index and chunk file; its
    // digest, empty when the archive cannot have one.
    Expected<std::string> place_client_index(const ClientInput& client,
                                             const storage::FileDigest& archive,
                                             const fs::path& stored_archive);
    void prune(const std::string& current);

    const ContentOptions& options_;
    const PublishObserver& observer_;
    SiteLayout site_;
    PublishReport report_;
};

// Hashes the pack, makes sure the store holds a file with that digest, links it into the
// generation's data folder, and does the same for its delta index. The returned manifest entry
// uses the digest and size from the first hash; a copy that hashes differently ends the publish.
Expected<sync::proto::DataPack> Publisher::place_pack(const PackFile& pack, const fs::path& data) {
    using Stage = PublishProgress::Stage;
    const std::uint64_t total = size_of(pack.path);
    auto hashed = storage::blake3_file(pack.path, bytes(Stage::Hashing, pack.name, total));
    if (!hashed) return std::unexpected(hashed.error());

    // One stored copy per distinct content; an unchanged pack costs a hash, not a copy.
    // A stored copy is re-hashed before it is reused: a damaged one is replaced
    // by a fresh file (a new inode, so no generation still linking the old one changes).
    const fs::path stored = site_.store() / hashed->blake3_hex;
    std::error_code ec;
    bool reusable = false;
    if (fs::is_regular_file(stored, ec)) {
        auto existing = storage::blake3_file(stored, bytes(Stage::Checking, pack.name, total));
        // A stored copy that cannot be read counts as not reusable, so it is replaced like a
        // damaged one instead of failing the publish.
        reusable = existing && existing->blake3_hex == hashed->blake3_hex;
    }
    if (reusable) {
        ++report_.packs_reused;
        report(Stage::Reused, pack.name, hashed->size, hashed->size);
    } else {
        // It sits beside the final name so that the move is a rename within one file system. The
        // ".tmp-" part is what prune looks for when it clears leftovers of a publish that died.
        const fs::path temporary = stored.string() + ".tmp-" + std::to_string(::getpid());
        RemoveOnFailure cleanup(temporary);
        auto copied = copy_and_hash(pack.path, temporary, bytes(Stage::Copying, pack.name, total));
        if (!copied) return std::unexpected(copied.error());
        // The pack is read twice, once to find its name in the store and once to copy it.
        // Comparing the two digests keeps bytes that changed in between from being stored under
        // the wrong name.
        if (copied->blake3_hex != hashed->blake3_hex) {
            return fail("pack " + display(pack.path) + " changed while it was being published");
        }
        // Stored packs are shared by every generation that links them: never edit in place.
        fs::permissions(temporary,
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, ec);
        if (auto moved = storage::move_file_replacing(temporary, stored); !moved) {
            return fail(fs_failure("storing", stored, moved.error()));
        }
        cleanup.release();
        ++report_.packs_copied;
    }

    const fs::path target = data / pack.name;
    // A hard link costs no space and raises the stored file's link count, which prune reads to
    // tell whether a generation still uses it.
    fs::create_hard_link(stored, target, ec);
    if (ec) {
        // A store on another file system (or one without hard links): copy instead.
        auto copied = copy_and_hash(stored, target);
        if (!copied) return std::unexpected(copied.error());
    }
    if (auto indexed = place_index(pack, *hashed, stored, data); !indexed) {
        return std::unexpected(indexed.error());
    }

    // Packs are served as they are, without compression, so the three sizes are the same number.
    sync::proto::DataPack entry;
    entry.name = pack.name;
    // A label given in the options wins; otherwise the label is the first 16 digits of the digest,
    // so it changes when the content does.
    const auto given = options_.pack_versions.find(pack.name);
    entry.pack_version =
        given != options_.pack_versions.end() ? given->second : derived_label(hashed->blake3_hex);
    entry.checksum_blake3 = hashed->blake3_hex;
    entry.compressed_size = hashed->size;
    entry.uncompressed_size = hashed->size;
    entry.download_size = hashed->size;
    return entry;
}

// The pack's index for delta updates, data/{name}.idx, stored once per
// distinct pack beside it (store/{digest}.idx) and linked like the pack. A
// pack too large for any launcher to read its index gets none.
Status Publisher::place_index(const PackFile& pack, const storage::FileDigest& digest,
                              const fs::path& stored, const fs::path& data) {
    const fs::path stored_index =
        site_.store() / (digest.blake3_hex + std::string(delta::INDEX_SUFFIX));
    // An index is accepted only when both size and digest match the pack. The same test covers an
    // index found in the store and one just built.
    const auto describes_pack = [&](const delta::PackIndex& index) {
        return index.pack_size == digest.size &&
               storage::digest_hex(index.pack_digest) == digest.blake3_hex;
    };
    std::error_code ec;
    bool reusable = false;
    if (fs::is_regular_file(stored_index, ec)) {
        auto bytes = storage::read_file(stored_index, delta::MAX_INDEX_BYTES);
        // The empty Expected is only a placeholder for an unreadable file; `bytes` is tested first
        // below, so it is never taken for an index.
        auto parsed = bytes ? delta::parse_index(*bytes) : Expected<delta::PackIndex>{};
        reusable = bytes && parsed && describes_pack(*parsed);
    }
    if (!reusable) {
        // Built from the stored copy rather than the source pack, so it describes the bytes that
        // were linked even if the source is edited meanwhile.
        auto index = delta::index_file(stored);
        if (!index) return fail(index.error());
        if (!describes_pack(*index)) {
            return fail("pack " + display(stored) + " changed while it was being indexed");
        }
        const std::string bytes = delta::encode_index(*index);
        if (bytes.size() > delta::MAX_INDEX_BYTES) return {};
        // A fresh file, never an edit of one that older generations link.
        if (auto written = storage::write_file_atomically(stored_index, bytes); !written) {
            return fail(fs_failure("writing", stored_index, written.error()));
        }
        fs::permissions(stored_index,
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, ec);
    }
    const fs::path target = data / (pack.name + std::string(delta::INDEX_SUFFIX));
    // The link gives the index a second name, so prune keeps it for as long as a generation uses
    // it.
    fs::create_hard_link(stored_index, target, ec);
    if (ec) {
        auto copied = copy_and_hash(stored_index, target);
        if (!copied) return std::unexpected(copied.error());
    }
    return {};
}

// Stores the archive under the releases folder and returns its manifest entry. Archives are not
// part of a generation, and prune does not touch them, so an older manifest can still name its own
// archive.
Expected<sync::proto::GameRelease> Publisher::place_client(const ClientInput& client) {
    using Stage = PublishProgress::Stage;
    const std::string file_name = client.archive.filename().string();
    auto hashed = storage::blake3_file(client.archive,
                                       bytes(Stage::Hashing, file_name, size_of(client.archive)));
    if (!hashed) return std::unexpected(hashed.error());

    const std::string relative =
        client_archive_path(client.platform, hashed->blake3_hex, file_name);
    const fs::path target = site_.releases() / relative;
    std::error_code ec;
    // The folder name holds only 16 digits of the digest, so the whole file is hashed and compared
    // in full before it is reused. If it is missing or differs, a new copy is moved over it.
    auto existing = fs::is_regular_file(target, ec) ? storage::blake3_file(target)
                                                    : Expected<storage::FileDigest>{};
    if (existing && existing->blake3_hex == hashed->blake3_hex) {
        report(Stage::Reused, file_name, hashed->size, hashed->size);
    } else {
        fs::create_directories(target.parent_path(), ec);
        if (ec) return fail(fs_failure("creating", target.parent_path(), ec));
        const fs::path temporary = target.string() + ".tmp-" + std::to_string(::getpid());
        RemoveOnFailure cleanup(temporary);
        auto copied = copy_and_hash(client.archive, temporary,
                                    bytes(Stage::Copying, file_name, hashed->size));
        if (!copied) return std::unexpected(copied.error());
        if (copied->blake3_hex != hashed->blake3_hex) {
            return fail("archive " + display(client.archive) +
                        " changed while it was being published");
        }
        if (auto moved = storage::move_file_replacing(temporary, target); !moved) {
            return fail(fs_failure("storing", target, moved.error()));
        }
        cleanup.release();
        // Syncing the folder makes the rename itself durable; without it a power loss could leave
        // the folder without the new name.
        storage::sync_folder(target.parent_path());
    }

    sync::proto::GameRelease release;
    release.platform = client.platform;
    release.version = client.version.empty() ? derived_label(hashed->blake3_hex) : client.version;
    // Stored relative to the releases folder, so the manifest does not depend on where the site
    // lies on this machine.
    release.archive_path = relative;
    release.checksum_blake3 = hashed->blake3_hex;
    release.compressed_size = hashed->size;
    release.executable = client.executable;
    release.download_size = hashed->size;
    // Must follow the placing of the archive, because the index is made from the stored copy and
    // written next to it.
    auto indexed = place_client_index(client, *hashed, target);
    if (!indexed) return std::unexpected(indexed.error());
    release.client_index_blake3 = std::move(*indexed);
    return release;
}

Expected<std::string> Publisher::place_client_index(const ClientInput& client,
                                                    const storage::FileDigest& archive,
                                                    const fs::path& stored_archive) {
    // Beside the archive, at names derived from its own: the archive's path is
    // content-addressed, so an index there describes that archive for good.
    fs::path index_file = stored_archive;
    // Path += appends to the file name itself, where /= would add a new part: "game.zip" becomes
    // "game.zip" plus the suffix, in the same folder.
    index_file += std::string(delta::CLIENT_INDEX_SUFFIX);
    fs::path chunks_file = stored_archive;
    chunks_file += std::string(delta::CLIENT_CHUNKS_SUFFIX);
    const std::string file_name = client.archive.filename().string();

    std::error_code ec;
    if (fs::is_regular_file(index_file, ec)) {
        auto bytes = storage::read_file(index_file, delta::MAX_CLIENT_INDEX_BYTES);
        auto parsed = bytes ? delta::parse_client_index(*bytes) : Expected<delta::ClientIndex>{};
        // Reuse needs an index that parses, names this archive's digest, and gives the size the
        // chunk file has on disk. If one of these is not met, both files are written again.
        const bool describes_archive =
            bytes && parsed && storage::digest_hex(parsed->archive_digest) == archive.blake3_hex &&
            size_of(chunks_file) == parsed->chunk_file_size && fs::is_regular_file(chunks_file, ec);
        if (describes_archive) {
            report(PublishProgress::Stage::Reused,
                   file_name + std::string(delta::CLIENT_INDEX_SUFFIX));
            return storage::blake3_hex(*bytes);
        }
    }
    report(PublishProgress::Stage::Indexing, file_name, 0, archive.size);
    auto written = write_client_index(stored_archive, archive.blake3_hex, index_file, chunks_file);
    if (!written) return std::unexpected(written.error());
    // An archive that cannot be indexed does not stop the publish. The reason becomes a note in
    // the report, and the empty digest returned below tells the manifest that there is no index.
    if (!written->not_indexed.empty()) {
        report_.notes.push_back("no client index for " + file_name + ": " + written->not_indexed +
                                "; launchers download it whole");
    }
    storage::sync_folder(stored_archive.parent_path());
    return written->index_blake3;
}

// Removes leftover partial folders, then generations beyond the number to keep, then store files
// without a generation. Call it only under the site lock and after the switch, with the generation
// now being served as `current`.
void Publisher::prune(const std::string& current) {
    std::error_code ec;
    std::vector<std::string> complete;
    for (fs::directory_iterator it(site_.generations(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.ends_with(".partial")) {
            // Left by a publish that died; we hold the lock, so no one is writing it.
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        } else if (name != current) {
            complete.push_back(name);
        }
    }
    // Newest first, which works on plain text because the numbers are zero-padded.
    std::ranges::sort(complete, std::greater<>());
    // The current generation takes one of the places. With keep_generations at 3 and five others,
    // keep_others is 2, so the two newest stay and indexes 2 to 4 are removed. The test for 0
    // avoids unsigned wrap-around.
    const std::size_t keep_others =
        options_.keep_generations > 0 ? options_.keep_generations - 1 : 0;
    for (std::size_t i = keep_others; i < complete.size(); ++i) {
        report(PublishProgress::Stage::Pruning, complete[i]);
        std::error_code ignored;
        if (fs::remove_all(site_.generations() / complete[i], ignored) > 0) {
            ++report_.generations_removed;
        }
    }
    // A stored pack that no generation links any more has one name left: its own.
    for (fs::directory_iterator it(site_.store(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find(".tmp-") != std::string::npos || link_count(it->path()) == 1) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

// The order of steps matters: nothing under the served link changes until the new generation is
// complete, synced and renamed. A failure before the switch leaves the old generation served;
// packs already stored may remain and can be reused by the next publish.
Expected<PublishReport> Publisher::run(const std::vector<PackFile>& packs) {
    std::error_code ec;
    for (const fs::path& folder :
         {site_.root, site_.generations(), site_.store(), site_.releases()}) {
        fs::create_directories(folder, ec);
        if (ec) return fail(fs_failure("creating", folder, ec));
    }
    // Held in a local to the end of run, so choosing the number, switching and pruning all happen
    // under one lock.
    auto lock = SiteLock::acquire(site_.lock_file());
    if (!lock) return std::unexpected(lock.error());
    // Opened before packs are copied, so a key that cannot be used stops the publish before the
    // long work starts.
    std::optional<SiteSigner> signer;
    if (options_.signing) {
        auto opened = SiteSigner::open(site_, *options_.signing);
        if (!opened) return fail(opened.error());
        signer.emplace(std::move(*opened));
    }

    // symlink_status looks at the link and not its target, so a link whose generation has vanished
    // is still accepted. A missing path is fine too, as on a first publish; a real folder or file
    // is refused because the switch renames a link over this name.
    const auto content_status = fs::symlink_status(site_.content(), ec);
    if (fs::exists(content_status) && !fs::is_symlink(content_status)) {
        return fail(display(site_.content()) +
                    " exists and is not a symbolic link; move it away before publishing here");
    }

    // Chosen under the lock, so two publishes cannot read the same highest number and pick the
    // same name.
    const std::string generation = next_generation_id(site_.generations());
    const fs::path partial = site_.generations() / (generation + ".partial");
    RemoveOnFailure cleanup(partial);
    // The content root's data folder is the one the launcher mirrors.
    const fs::path data_folder = config::DownloadRoot{partial}.data().path;
    fs::create_directories(data_folder, ec);
    if (ec) return fail(fs_failure("creating", data_folder, ec));

    // A reference into report_, so whatever is filled in here is also what the caller gets back.
    sync::proto::Manifest& manifest = report_.manifest;
    manifest.version = options_.version;
    manifest.generated_at = static_cast<std::uint64_t>(std::time(nullptr));
    for (const auto& pack : packs) {
        auto entry = place_pack(pack, data_folder);
        if (!entry) return std::unexpected(entry.error());
        manifest.packs.push_back(std::move(*entry));
    }
    // Synced once after all packs rather than after each, which makes the new store names durable
    // before a manifest refers to them.
    storage::sync_folder(site_.store());
    for (const auto& client : options_.clients) {
        auto release = place_client(client);
        if (!release) return std::unexpected(release.error());
        manifest.releases.push_back(std::move(*release));
    }

    // Written after the packs and clients because it carries their digests, sizes and labels.
    auto bytes = sync::proto::encode_manifest(manifest);
    if (!bytes) return fail("encoding manifest: " + bytes.error());
    if (auto written = storage::write_file_atomically(partial / "manifest", *bytes); !written) {
        return fail(fs_failure("writing", partial / "manifest", written.error()));
    }
    // Signing reads the manifest file just written and puts the signature beside it. Doing so
    // before the rename means a completed generation already holds both.
    if (signer) {
        auto signed_envelope =
            signer->sign(partial / "manifest", partial / "manifest.sig",
                         signing::SignedKind::manifest, std::string(signing::CONTENT_CHANNEL));
        if (!signed_envelope) return fail(signed_envelope.error());
        report_.signature_sequence = signed_envelope->sequence;
    }
    // The folders' entries are made durable before the rename, so a generation with its final name
    // does not lose files after a crash.
    storage::sync_folder(data_folder);
    storage::sync_folder(partial);

    const fs::path complete = site_.generations() / generation;
    if (auto moved = storage::move_folder(partial, complete); !moved) {
        return fail(fs_failure("completing", complete, moved.error()));
    }
    // The rename has moved the folder away from the name the first guard watches. This second
    // guard takes over under the new name, so a failed switch still removes the generation.
    RemoveOnFailure cleanup_complete(complete);
    cleanup.release();
    storage::sync_folder(site_.generations());

    report(PublishProgress::Stage::Switching, generation);
    if (auto switched = switch_served_generation(site_, generation); !switched)
        return std::unexpected(switched.error());
    // From here the generation is being served, so no later return may delete it.
    cleanup_complete.release();

    // Pruning waits for the switch: until then the link points at an older generation, which could
    // be among those removed.
    prune(generation);
    report_.generation = generation;
    return report_;
}

}  // namespace

Status switch_served_generation(const SiteLayout& site, const std::string& generation) {
    // rename() of a link over the old link is atomic: every request sees one whole tree.
    const fs::path link = site.content();
    const fs::path temporary = site.root / (".content-" + generation + ".tmp");
    std::error_code ec;
    // A link left under this name by an earlier attempt would make the creation below fail. If
    // there is none, remove does nothing.
    fs::remove(temporary, ec);
    // The target is relative to the folder holding the link, for example "generations/000010-...",
    // so the site folder can be moved or mounted elsewhere without breaking it.
    fs::create_directory_symlink(fs::path("generations") / generation, temporary, ec);
    if (ec) return fail(fs_failure("creating", temporary, ec));
    if (auto moved = storage::move_file_replacing(temporary, link); !moved) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return fail(fs_failure("switching", link, moved.error()));
    }
    storage::sync_folder(site.root);
    return {};
}

// Sixteen hex digits are 64 bits of the digest: short enough to show as a version, and the same
// content gets the same label again.
std::string derived_label(const std::string& blake3_hex) {
    return blake3_hex.substr(0, 16);
}

// For platform "windows_x86_64" and file "game.zip" this gives "clients/windows_x86_64/", sixteen
// digits of the digest, then "/game.zip". Changed content gets a new folder, so an archive under
// the old path is not overwritten.
std::string client_archive_path(const std::string& platform, const std::string& blake3_hex,
                                const std::string& file_name) {
    return "clients/" + platform + "/" + blake3_hex.substr(0, 16) + "/" + file_name;
}

bool has_supported_archive_suffix(const std::string& file_name) {
    return file_name.ends_with(".tar.zst") || file_name.ends_with(".tar.gz") ||
           file_name.ends_with(".tgz") || file_name.ends_with(".zip");
}

// Checks each part between slashes with file_name_problem and returns the first complaint, or
// nothing when all parts pass. Doubled or trailing slashes are not skipped: they yield an empty
// part that is checked like the others.
std::optional<std::string> relative_path_problem(const std::string& path) {
    if (path.empty()) return "is empty";
    if (path.front() == '/') return "is absolute";
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        // For "bin/game.exe" the first slash is at 3, giving "bin", and the search goes on from 4.
        // With no further slash the count is huge, and substr cuts it at the end of the text,
        // giving "game.exe".
        const std::string segment = path.substr(start, slash - start);
        if (auto problem = file_name_problem(segment)) {
            return "has a part '" + platform::to_valid_utf8(segment) + "' that " + *problem;
        }
        if (slash == std::string::npos) return std::nullopt;
        start = slash + 1;
    }
}

// Gathers every problem it finds instead of stopping at the first, so one attempt shows all that
// needs mending. It writes nothing to the site.
std::vector<std::string> check_content_options(const ContentOptions& options) {
    std::vector<std::string> problems;
    if (options.site.empty()) problems.push_back("no site folder given");
    if (!is_text_label(options.version)) {
        problems.push_back("the content version must be non-empty UTF-8 text");
    } else if (platform::trim_whitespace(options.version) != options.version) {
        // The launcher trims version.txt but not the manifest's version: they would never match.
        problems.push_back("the content version must not begin or end with white space");
    }
    if (options.keep_generations == 0) problems.push_back("at least one generation must be kept");
    if (options.signing) {
        // The key is loaded here only to see that it can be; run opens the signer itself later.
        if (auto key = load_private_key(options.signing->key_file); !key) {
            problems.push_back(key.error());
        }
    }

    const auto packs = list_packs(options.packs, problems);
    for (const auto& [name, label] : options.pack_versions) {
        // Only packs that list_packs accepted are searched, so a label for a file it refused is
        // reported here as well.
        if (std::ranges::find(packs, name, &PackFile::name) == packs.end()) {
            problems.push_back("a version label is given for '" + name + "', which is not a pack");
        }
        if (!is_text_label(label)) {
            problems.push_back("the version label of '" + name + "' must be non-empty UTF-8 text");
        }
    }

    std::set<std::string> platforms;
    for (const auto& client : options.clients) {
        const std::string where = "client for '" + client.platform + "'";
        if (!is_valid_platform_key(client.platform)) {
            problems.push_back(
                "platform '" + client.platform +
                "' must be lower-case letters, digits and '_' (e.g. windows_x86_64)");
        }
        // insert reports false when the platform was seen before, so the second client for a
        // platform is reported and the first is not.
        if (!platforms.insert(client.platform).second) {
            problems.push_back("more than one " + where);
        }
        std::error_code ec;
        if (!fs::is_regular_file(client.archive, ec)) {
            problems.push_back(where + ": archive " + display(client.archive) + " is not a file");
        }
        const std::string file_name = client.archive.filename().string();
        if (auto problem = file_name_problem(file_name)) {
            problems.push_back(where + ": archive name '" + platform::to_valid_utf8(file_name) +
                               "' " + *problem);
        } else if (!has_supported_archive_suffix(file_name)) {
            problems.push_back(where + ": archive name '" + file_name +
                               "' must end in .tar.zst, .tar.gz, .tgz or .zip");
        }
        if (auto problem = relative_path_problem(client.executable)) {
            problems.push_back(where + ": executable path '" +
                               platform::to_valid_utf8(client.executable) + "' " + *problem);
        } else if (fs::is_regular_file(client.archive, ec) &&
                   has_supported_archive_suffix(file_name)) {
            // Opened only when the archive is a file with a known suffix and the executable path
            // is well formed; otherwise the earlier message already covers it and a second one
            // would only confuse.
            if (auto inside = check_archive_has_file(client.archive, client.executable); !inside) {
                problems.push_back(where + ": archive " + display(client.archive) + " " +
                                   inside.error());
            }
        }
        // An empty version is allowed, because place_client then derives one from the archive's
        // digest.
        if (!client.version.empty() && !is_text_label(client.version)) {
            problems.push_back(where + ": the version must be UTF-8 text");
        }
    }
    return problems;
}

// Runs the whole check before touching the site and joins all problems into one message, a line
// each. The Publisher starts only with options and packs that passed.
Expected<PublishReport> publish_content(const ContentOptions& options,
                                        const PublishObserver& observer) {
    std::vector<std::string> problems = check_content_options(options);
    if (!problems.empty()) {
        std::string message = "cannot publish:";
        for (const auto& problem : problems) message += "\n  " + problem;
        return fail(message);
    }
    // Listed again for the publish itself: the folder may have changed since the check.
    const auto packs = list_packs(options.packs, problems);
    // The list was empty before the second listing, so an entry here can only come from a change
    // in the folder since the check.
    if (!problems.empty())
        return fail("cannot publish: the packs folder changed: " + problems.front());
    Publisher publisher(options, observer);
    return publisher.run(packs);
}

}  // namespace kestrin::tools
