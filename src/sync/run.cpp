#include "sync/run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "config/client_record.h"
#include "config/download_root.h"
#include "net/http_client.h"
#include "platform/diagnostics.h"
#include "platform/unicode.h"
#include "storage/background_flush.h"
#include "storage/durable_write.h"
#include "storage/file_facts.h"
#include "storage/reading.h"
#include "storage/writable_folder.h"
#include "sync/client_install.h"
#include "sync/client_patch.h"
#include "sync/manifest_signature.h"
#include "sync/pack_download.h"
#include "sync/pack_selection.h"
#include "sync/partial_packs.h"
#include "sync/proto/manifest.h"
#include "sync/run_progress.h"
#include "sync/space_check.h"
#include "sync/verified_packs.h"

namespace kestrin::sync {
namespace {

namespace fs = std::filesystem;

void report_line(const std::string& line) {
    platform::write_diagnostic_line(line);
}

// One reading of /manifest, and whether another try may go better.
struct ManifestAnswer {
    Expected<std::string> body;
    int status = 0;
    bool worth_retrying = false;
    std::optional<std::chrono::milliseconds> retry_after;
};

ManifestAnswer fetch_manifest_body(net::HttpClient& client, const std::string& sync_url) {
    auto response = client.get(sync_url + "/manifest");
    if (!response) {
        // A time-out is no quick failure: the server may just be slow.
        const auto kind = response.error().kind;
        return {fail("GET /manifest failed: " + response.error().message),
                0,
                kind == net::RequestError::Kind::Transport,
                {}};
    }
    auto body = response->read_all(MAX_MANIFEST_BYTES);
    if (!body) {
        return {
            fail("reading /manifest body: " + body.error()), 0, !response->failure_is_final(), {}};
    }
    // The status is not looked at otherwise: whatever body arrives must decode.
    const int status = response->status();
    ManifestAnswer answer{std::move(body), status, net::is_transient_status(status), {}};
    if (const auto asked = response->header("Retry-After")) {
        answer.retry_after = net::parse_retry_after(*asked, std::chrono::system_clock::now());
    }
    return answer;
}

// A few quick tries after quick failures, started within
// MANIFEST_RETRY_WINDOW: a player without a connection is not kept from the
// login page, and a slow server gets each request's own time limits.
ManifestAnswer fetch_manifest_body_retrying(net::HttpClient& client, const std::string& sync_url) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + MANIFEST_RETRY_WINDOW;
    net::RetryPolicy policy = client.options().retry;
    policy.first_delay /= 4;
    for (int attempt = 1;; ++attempt) {
        ManifestAnswer answer = fetch_manifest_body(client, sync_url);
        if (!answer.worth_retrying || attempt >= MANIFEST_ATTEMPTS) return answer;
        // A failure that took long, or a server asking for a long pause, is not retried.
        const auto delay = policy.delay_before(attempt, answer.retry_after);
        if (Clock::now() + delay >= deadline) return answer;
        const std::string detail = answer.body
                                       ? "GET /manifest returned " + net::status_text(answer.status)
                                       : answer.body.error();
        report_line("[sync] " + detail + "; retrying in " + net::delay_text(delay) + " (attempt " +
                    std::to_string(attempt + 1) + " of " + std::to_string(MANIFEST_ATTEMPTS) + ")");
        policy.wait(delay);
    }
}

// Why the run has no manifest to act on.
struct ManifestFailure {
    // For the "server unavailable" message.
    std::string detail;
    // The record of accepted signatures failed instead: a fault of this computer.
    std::optional<signing::Refusal> record = {};
};

std::expected<proto::Manifest, ManifestFailure> fetch_manifest(net::HttpClient& client,
                                                               const std::string& sync_url,
                                                               const signing::Trust& trust,
                                                               const fs::path& root) {
    ManifestAnswer answer = fetch_manifest_body_retrying(client, sync_url);
    Expected<std::string> body = std::move(answer.body);
    std::optional<signing::Refusal> record_failure;
    // Without a signature to check, any body is decoded whatever the status.
    // With one, an error answer is what failed, not the signature that an
    // error page cannot have.
    if (body && trust.checks_signatures() && (answer.status < 200 || answer.status > 299)) {
        body = fail("GET /manifest failed: " + net::status_text(answer.status));
    } else if (body && trust.checks_signatures()) {
        if (auto accepted = accept_manifest(client, sync_url, *body, trust, root); !accepted) {
            if (accepted.error().kind != signing::Refusal::Kind::Rule) {
                record_failure = accepted.error();
            }
            body = fail(std::move(accepted.error().message));
        }
    }
    if (!body) return std::unexpected(ManifestFailure{body.error(), std::move(record_failure)});
    auto manifest = proto::decode_manifest(*body);
    if (!manifest)
        return std::unexpected(ManifestFailure{"decoding manifest: " + manifest.error()});
    return std::move(*manifest);
}

// Verify mode when version.txt, trimmed, is the server's version exactly.
bool content_version_matches(const fs::path& data_dir, const std::string& version) {
    const auto stored = storage::read_file(config::DataFolder{data_dir}.content_version(),
                                           MAX_MANIFEST_BYTES, storage::Entry::own_file);
    if (!stored) return false;
    const std::string trimmed = platform::trim_whitespace(*stored);
    return !trimmed.empty() && trimmed == version;
}

// Replaces the file through a temporary one beside it, so an interrupted run
// never leaves half a file. The error is the system's text alone.
Status store_file(const fs::path& target, std::string_view bytes) {
    if (auto written = storage::write_file_atomically(target, bytes); !written) {
        return fail(system_error_text(written.error()));
    }
    return {};
}

// A pack just downloaded was hashed on its way to the disk, and is flushed
// there now: its facts vouch for it from now on.
void record_download(const fs::path& data_dir, const proto::DataPack& pack,
                     VerifiedPacks& verified) {
    const auto facts = storage::file_facts(config::DataFolder{data_dir}.pack(pack.name));
    if (facts) {
        verified.packs[pack.name] = {pack.checksum_blake3, *facts};
    } else {
        verified.packs.erase(pack.name);
    }
}

std::optional<std::string> installed_version(const std::optional<fs::path>& client_folder) {
    if (!client_folder) return std::nullopt;
    return config::read_client_version(*client_folder);
}

// Whether the recorded game program is gone or empty: a stat, not a hash,
// so every start can afford it. A link to a program counts as the program.
bool recorded_program_missing(const std::optional<fs::path>& client_folder) {
    if (!client_folder) return false;
    const auto program = config::client_executable(*client_folder);
    if (!program) return false;
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(*program, ec))) return true;
    const auto size = fs::file_size(*program, ec);
    return ec || size == 0;
}

const proto::GameRelease* release_for_this_platform(const proto::Manifest& manifest) {
    for (const proto::GameRelease& release : manifest.releases) {
        if (release.platform == PLATFORM_KEY) return &release;
    }
    return nullptr;
}

// Whether `folder` lies inside `root`, by their paths (a disk mounted below
// the root is taken for the root's).
bool is_inside(const fs::path& folder, const fs::path& root) {
    std::error_code ec;
    const fs::path inner = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    const fs::path outer = fs::weakly_canonical(root, ec);
    if (ec) return false;
    const fs::path relative = inner.lexically_relative(outer);
    return !relative.empty() && *relative.begin() != "..";
}

// A folder the run must write: created when missing and tried with a small
// file. One that cannot be is a critical error that names it and says what the
// player can do, before anything is fetched, rather than a failure half-way.
Status require_writable(const fs::path& folder, const StatusSink& sink) {
    const auto writable = storage::ensure_writable_folder(folder);
    if (writable) return {};
    const std::string message = unwritable_folder_message(folder, writable.error());
    sink(SyncError{message, true});
    return fail(message);
}

// The room the run's downloads need, checked before the first of them. The
// client goes beside its install folder, which may be on another disk.
Status check_room(const fs::path& root, const std::optional<fs::path>& client_folder,
                  const fs::path& data_dir, const std::vector<proto::DataPack>& packs,
                  const proto::GameRelease* client) {
    std::vector<SpaceNeed> needs{{root, space_for_packs(packs, data_dir)}};
    // A patch checks the room it really needs once it knows it.
    if (client != nullptr && !will_try_client_patch(client_folder, *client)) {
        const std::uint64_t bytes = space_for_client(*client);
        const auto parent = client_folder ? client_parent_folder(*client_folder) : std::nullopt;
        const fs::path beside = parent.value_or(root);
        if (is_inside(beside, root)) {
            needs.front().bytes += bytes;
        } else {
            needs.push_back({beside, bytes});
        }
    }
    return check_free_space(needs, disk_free_space);
}

// The bytes of every download of the run, or 0 when one of them has no size.
std::uint64_t run_download_total(const std::vector<proto::DataPack>& packs,
                                 const proto::GameRelease* client) {
    std::uint64_t total = 0;
    for (const proto::DataPack& pack : packs) {
        if (pack.download_size == 0) return 0;
        total += pack.download_size;
    }
    if (client != nullptr) {
        if (client->download_size == 0) return 0;
        total += client->download_size;
    }
    return total;
}

// Whether a full check finds the installed client unlike the release's client
// index (a file missing or different). A release without an index is not
// checked; one whose index cannot be had is said in one line and left alone.
bool client_needs_repair(net::HttpClient& client, const SyncSettings& settings,
                         const proto::GameRelease& release) {
    if (release.client_index_blake3.empty() || !settings.client_folder) return false;
    auto matches = client_matches_index(client, settings.releases_host + "/" + release.archive_path,
                                        release, *settings.client_folder);
    if (!matches) {
        report_line("[sync] game client not checked (" + matches.error() + ")");
        return false;
    }
    return !*matches;
}

// What a run that ended halfway (a crash, a power cut) may have left: the
// temporaries of its atomic writes, and a client moved aside but not yet
// replaced. Our own files only, found by their exact names.
void clear_interrupted_writes(const config::DownloadRoot& root,
                              const std::optional<fs::path>& client_folder) {
    storage::remove_stale_temporaries(root.data().path, [](std::string_view target) {
        return target == config::MANIFEST_FILE || target == config::CONTENT_VERSION_FILE ||
               target == config::VERIFIED_PACKS_FILE;
    });
    // Every file there is one of the launcher's records.
    storage::remove_stale_temporaries(root.signature_records(),
                                      [](std::string_view) { return true; });
    restore_interrupted_swap(client_folder);
    if (client_folder) {
        storage::remove_stale_temporaries(*client_folder, [](std::string_view target) {
            return target == config::CLIENT_RECORD_FILE;
        });
    }
}

}  // namespace

Status run(const SyncSettings& settings, const StatusSink& sink, const VerifyOptions& verify) {
    return run(settings, sink, signing::built_in_trust(), {}, verify);
}

Status run(const SyncSettings& settings, const StatusSink& sink, const signing::Trust& trust,
           const net::HttpClientOptions& http, const VerifyOptions& verify) {
    const std::string& sync_url = settings.sync_url;
    const std::optional<fs::path>& root = settings.download_root;
    if (!root) return fail("could not determine data directory");
    const config::DataFolder data = config::DownloadRoot{*root}.data();
    const fs::path& data_dir = data.path;
    for (const fs::path& folder : {*root, data_dir}) {
        if (auto writable = require_writable(folder, sink); !writable) return writable;
    }
    clear_interrupted_writes(config::DownloadRoot{*root}, settings.client_folder);

    net::HttpClient client(http);
    sink(CheckingVersion{});

    auto fetched = fetch_manifest(client, sync_url, trust, *root);
    if (!fetched && fetched.error().record) {
        // Not the server's fault, and nothing the server sends can mend it.
        const std::string message = signature_record_message(*fetched.error().record);
        sink(SyncError{message, true});
        return fail(message);
    }
    if (!fetched) {
        sink(SyncError{
            "Servidor no disponible, usando datos en caché. (" + fetched.error().detail + ")",
            false});
        return {};
    }
    const proto::Manifest& manifest = *fetched;

    // The record is a cache: when it cannot be written, the next start
    // hashes what it would have trusted, and nothing else changes.
    const VerifiedPacks record = read_verified_packs(data_dir);
    VerifiedPacks verified = record;
    const auto keep_record = [&] {
        if (verified != record) (void)write_verified_packs(data_dir, verified);
    };

    std::vector<proto::DataPack> selected;
    // What the run puts back of what is installed: packs found damaged in
    // verify mode and a client that had lost files.
    Restored restored;
    // Whether the run brings packs up to date: those it downloads, and in
    // update mode those whose label changed though their file is already there.
    bool packs_changed = false;
    // Whether this run checks every pack in full; the client is then checked too.
    bool full_check = false;
    if (verify.repair || content_version_matches(data_dir, manifest.version)) {
        sink(VerifyingFiles{});
        const auto now = std::chrono::system_clock::now();
        const CheckDepth depth = verify.repair || full_check_due(record, now)
                                     ? CheckDepth::full
                                     : CheckDepth::changed_only;
        full_check = depth == CheckDepth::full;
        IntegrityCheck check = check_packs(manifest.packs, data_dir, record, depth, now,
                                           verify.hash_threads, verify.rotation_bytes);
        selected = select_damaged(manifest.packs, check.damaged);
        verified = std::move(check.verified);
        for (const proto::DataPack& pack : selected) restored.packs.push_back(pack.name);
    } else {
        selected = select_changed(manifest.packs, data_dir);
        // A run stopped before it could record the content version leaves its
        // finished packs behind; the next one need not fetch them again. They
        // still make this run an update.
        packs_changed = !selected.empty();
        selected = select_damaged(selected, corrupted_packs(selected, data_dir));
    }

    const proto::GameRelease* release = release_for_this_platform(manifest);
    // The client record only changes at the end of an install, so asking now
    // gives the answer the client step would get.
    const bool client_outdated =
        release != nullptr && installed_version(settings.client_folder) != release->version;
    // A current client whose program was deleted (an antivirus, a player
    // tidying up) would only fail at launch: it is put back like a repair.
    const bool client_broken =
        release != nullptr && !client_outdated && recorded_program_missing(settings.client_folder);
    const proto::GameRelease* client_download =
        client_outdated || client_broken ? release : nullptr;
    if (release != nullptr && !client_outdated) clear_finished_install(settings.client_folder);

    // The client goes beside its folder, which may lie outside the root.
    const auto client_parent =
        settings.client_folder ? client_parent_folder(*settings.client_folder) : std::nullopt;
    if (client_download != nullptr && client_parent && !is_inside(*client_parent, *root)) {
        if (auto writable = require_writable(*client_parent, sink); !writable) return writable;
    }
    if (auto room = check_room(*root, settings.client_folder, data_dir, selected, client_download);
        !room) {
        sink(SyncError{room.error(), true});
        return room;
    }

    // The packs reach the disk behind the downloads (pack_download.h). Each
    // one is recorded only once it is flushed, and the record, the manifest
    // and the content version are written only after that: a pack a power cut
    // damaged is then one that nothing vouches for, and the next start hashes it.
    storage::BackgroundFlusher flusher;
    std::vector<const proto::DataPack*> installed;
    const auto flush_installed = [&]() -> Status {
        const auto failures = flusher.finish();
        Status flushed;
        for (const proto::DataPack* pack : installed) {
            const fs::path file = data.pack(pack->name);
            const auto failure =
                std::ranges::find(failures, file, &storage::BackgroundFlusher::Failure::file);
            if (failure == failures.end()) {
                record_download(data_dir, *pack, verified);
                continue;
            }
            verified.packs.erase(pack->name);
            const std::string message = pack_flush_error(pack->name, *failure);
            if (flushed) {
                flushed = fail(message);
            } else {
                report_line("[sync] " + message);
            }
        }
        installed.clear();
        return flushed;
    };

    // The client step's outcome as the run's events and result.
    // A client put back: what the folder holds besides the build is kept, and
    // what was rebuilt is counted for the run's end.
    const auto as_repair = [&](ClientInstallOptions& options) {
        options.keep_other_files = true;
        options.patched = [&](const ClientPatchReport& report) {
            restored.client_files = report.rebuilt_files;
        };
        restored.client = true;
    };
    const auto finish_client_step = [&](const ClientInstallOutcome& outcome) -> Status {
        switch (outcome.kind) {
            case ClientInstallOutcome::Kind::Installed:
                sink(Updated{manifest.version, restored});
                return {};
            case ClientInstallOutcome::Kind::ServerUnavailable:
                if (settings.client_folder && config::client_executable(*settings.client_folder)) {
                    sink(SyncError{
                        "Servidor de descargas no disponible, usando cliente instalado. (" +
                            outcome.message + ")",
                        false});
                    return {};
                }
                sink(SyncError{outcome.message, true});
                return fail(outcome.message);
            case ClientInstallOutcome::Kind::InstallFailed:
                break;
        }
        sink(SyncError{outcome.message, true});
        return fail(outcome.message);
    };

    RunProgressMeter meter(sink, run_download_total(selected, client_download));
    const StatusSink counted = meter.sink();
    for (const proto::DataPack& pack : selected) {
        meter.start_download(pack.download_size);
        if (auto stored = download_pack(client, sync_url, data_dir, pack, counted, flusher);
            !stored) {
            // The packs installed before still count, once they are on the disk.
            if (auto flushed = flush_installed(); !flushed)
                report_line("[sync] " + flushed.error());
            keep_record();
            sink(SyncError{stored.error(), true});
            return stored;
        }
        installed.push_back(&pack);
    }
    if (auto flushed = flush_installed(); !flushed) {
        keep_record();
        sink(SyncError{flushed.error(), true});
        return flushed;
    }
    if (client_download == nullptr) meter.finish();
    // When every pack came down in this run, every pack was hashed: that is
    // a full check (a first install needs none at its next start).
    if (!selected.empty() && selected.size() == manifest.packs.size()) {
        verified.full_check = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
    }
    keep_record();

    auto encoded = proto::encode_manifest(manifest);
    if (!encoded) return fail("encoding manifest: " + encoded.error());
    if (auto written = store_file(data.manifest(), *encoded); !written) {
        return fail("writing manifest: " + written.error());
    }
    if (auto written = store_file(data.content_version(), manifest.version); !written) {
        return fail("writing version.txt: " + written.error());
    }
    // Every pack is in place: a partial download no pack can continue is dead weight.
    remove_orphaned_partials(data_dir, manifest.packs);

    if (release == nullptr) {
        report_line("[sync] no game release for platform '" + std::string(PLATFORM_KEY) +
                    "' in manifest");
    } else if (client_download != nullptr) {
        meter.start_download(release->download_size);
        ClientInstallOptions options;
        options.fetch_size_known = [&](std::uint64_t bytes) { meter.resize_download(bytes); };
        if (client_broken) as_repair(options);
        return finish_client_step(update_game_client(settings.releases_host, settings.client_folder,
                                                     *release, client, counted, options));
    } else if (full_check && client_needs_repair(client, settings, *release)) {
        // The same path as an update.
        ClientInstallOptions options;
        as_repair(options);
        return finish_client_step(update_game_client(settings.releases_host, settings.client_folder,
                                                     *release, client, sink, options));
    }

    if (!packs_changed && selected.empty()) {
        sink(UpToDate{});
    } else {
        sink(Updated{manifest.version, restored});
    }
    return {};
}

}  // namespace kestrin::sync
