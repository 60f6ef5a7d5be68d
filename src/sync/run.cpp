#include "sync/run.h"

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "config/client_record.h"
#include "config/download_root.h"
#include "config/settings.h"
#include "net/http_client.h"
#include "platform/unicode.h"
#include "storage/durable_write.h"
#include "storage/reading.h"
#include "sync/client_install.h"
#include "sync/manifest_signature.h"
#include "sync/pack_download.h"
#include "sync/pack_selection.h"
#include "sync/proto/manifest.h"

namespace kestrin::sync {
namespace {

namespace fs = std::filesystem;

Expected<proto::Manifest> fetch_manifest(net::HttpClient& client, const std::string& sync_url,
                                         const signing::Trust& trust, const fs::path& root) {
    // The status is not looked at: whatever body arrives must decode.
    auto response = client.get(sync_url + "/manifest");
    if (!response) return fail("GET /manifest failed: " + response.error());
    auto body = response->read_all(MAX_MANIFEST_BYTES);
    if (!body) return fail("reading /manifest body: " + body.error());
    if (trust.checks_signatures()) {
        if (auto accepted = accept_manifest(client, sync_url, *body, trust, root); !accepted) {
            return fail(accepted.error());
        }
    }
    auto manifest = proto::decode_manifest(*body);
    if (!manifest) return fail("decoding manifest: " + manifest.error());
    return manifest;
}

// Verify mode when version.txt, trimmed, is the server's version exactly.
bool content_version_matches(const fs::path& data_dir, const std::string& version) {
    const auto stored =
        storage::read_file(config::DataFolder{data_dir}.content_version(), MAX_MANIFEST_BYTES);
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

const proto::GameRelease* release_for_this_platform(const proto::Manifest& manifest) {
    for (const proto::GameRelease& release : manifest.releases) {
        if (release.platform == PLATFORM_KEY) return &release;
    }
    return nullptr;
}

}  // namespace

Status run(const std::string& sync_url, const std::string& releases_host, const StatusSink& sink) {
    return run(sync_url, releases_host, sink, signing::built_in_trust());
}

Status run(const std::string& sync_url, const std::string& releases_host, const StatusSink& sink,
           const signing::Trust& trust, const net::HttpClientOptions& http) {
    const std::optional<fs::path> root = config::install_root();
    if (!root) return fail("could not determine data directory");
    const config::DataFolder data = config::DownloadRoot{*root}.data();
    const fs::path& data_dir = data.path;
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec) return fail("creating data dir: " + system_error_text(ec));

    net::HttpClient client(http);
    sink(CheckingVersion{});

    auto fetched = fetch_manifest(client, sync_url, trust, *root);
    if (!fetched) {
        sink(SyncError{"Servidor no disponible, usando datos en caché. (" + fetched.error() + ")",
                       false});
        return {};
    }
    const proto::Manifest& manifest = *fetched;

    std::vector<proto::DataPack> selected;
    if (content_version_matches(data_dir, manifest.version)) {
        sink(VerifyingFiles{});
        selected = select_damaged(manifest.packs, corrupted_packs(manifest.packs, data_dir));
    } else {
        selected = select_changed(manifest.packs, data_dir);
    }

    for (const proto::DataPack& pack : selected) {
        if (auto stored = download_pack(client, sync_url, data_dir, pack, sink); !stored) {
            sink(SyncError{stored.error(), true});
            return stored;
        }
    }

    auto encoded = proto::encode_manifest(manifest);
    if (!encoded) return fail("encoding manifest: " + encoded.error());
    if (auto written = store_file(data.manifest(), *encoded); !written) {
        return fail("writing manifest: " + written.error());
    }
    if (auto written = store_file(data.content_version(), manifest.version); !written) {
        return fail("writing version.txt: " + written.error());
    }

    const proto::GameRelease* release = release_for_this_platform(manifest);
    if (release == nullptr) {
        const std::string line =
            "[sync] no game release for platform '" + std::string(PLATFORM_KEY) + "' in manifest\n";
        std::fputs(line.c_str(), stderr);
    } else if (config::read_client_version() != release->version) {
        const ClientInstallOutcome outcome =
            update_game_client(releases_host, *release, client, sink);
        switch (outcome.kind) {
            case ClientInstallOutcome::Kind::Installed:
                sink(Updated{manifest.version});
                return {};
            case ClientInstallOutcome::Kind::ServerUnavailable:
                if (config::client_executable()) {
                    sink(SyncError{
                        "Servidor de descargas no disponible, usando cliente instalado. (" +
                            outcome.message + ")",
                        false});
                    return {};
                }
                sink(SyncError{outcome.message, true});
                return fail(outcome.message);
            case ClientInstallOutcome::Kind::InstallFailed:
                sink(SyncError{outcome.message, true});
                return fail(outcome.message);
        }
    }

    if (selected.empty()) {
        sink(UpToDate{});
    } else {
        sink(Updated{manifest.version});
    }
    return {};
}

}  // namespace kestrin::sync
