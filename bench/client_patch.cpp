// The launcher's side of a client patch, for run-client-patch-bench:
//   install MANIFEST RELEASES_URL CLIENT [--whole]
//       installs the release MANIFEST names for this platform into the
//       folder CLIENT as a sync run does: a client patch when CLIENT holds a
//       recorded client and the release has a client index, else (and with
//       --whole, which forgets the index) the whole archive. Prints the
//       seconds to the swapped, recorded client; a "[sync]" line on standard
//       error says the patch fell back.
//   need RELEASES_DIR OLD_MANIFEST NEW_MANIFEST
//       the stored bytes of the chunks the new release's client index lists
//       that the old one's does not (what a launcher holding the old client
//       must fetch at least), and the new index's own size
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_set>

#include "delta/client_index.h"
#include "net/http_client.h"
#include "storage/reading.h"
#include "sync/client_install.h"
#include "sync/proto/manifest.h"
#include "sync/run.h"

namespace {

using namespace kestrin;
using Clock = std::chrono::steady_clock;

// The release `manifest_path` names for this platform.
Expected<sync::proto::GameRelease> release_in(const char* manifest_path) {
    auto bytes = storage::read_file(manifest_path);
    if (!bytes) return fail(bytes.error());
    auto manifest = sync::proto::decode_manifest(*bytes);
    if (!manifest) return fail(manifest.error());
    for (const auto& release : manifest->releases) {
        if (release.platform == sync::PLATFORM_KEY) return release;
    }
    return fail(std::string(manifest_path) + " has no release for this platform");
}

int install(const char* manifest_path, const std::string& releases_url, const char* client_folder,
            bool whole) {
    auto release = release_in(manifest_path);
    if (!release) {
        std::fprintf(stderr, "kestrin-bench-client-patch: %s\n", release.error().c_str());
        return 1;
    }
    sync::proto::GameRelease chosen = *release;
    if (whole) chosen.client_index_blake3.clear();
    net::HttpClient client;
    const auto start = Clock::now();
    const auto outcome = sync::update_game_client(
        releases_url, std::filesystem::path(client_folder), chosen, client, [](sync::SyncEvent) {});
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (outcome.kind != sync::ClientInstallOutcome::Kind::Installed) {
        std::fprintf(stderr, "kestrin-bench-client-patch: %s\n", outcome.message.c_str());
        return 1;
    }
    std::printf("%.3f\n", seconds);
    return 0;
}

// The client index beside the archive of the release `manifest_path` names.
Expected<delta::ClientIndex> read_index(const char* releases_dir, const char* manifest_path,
                                        std::uint64_t& size) {
    auto release = release_in(manifest_path);
    if (!release) return fail(release.error());
    const std::string path = std::string(releases_dir) + "/" + release->archive_path +
                             std::string(delta::CLIENT_INDEX_SUFFIX);
    auto bytes = storage::read_file(path, delta::MAX_CLIENT_INDEX_BYTES);
    if (!bytes) return fail(bytes.error());
    size = bytes->size();
    return delta::parse_client_index(*bytes);
}

struct DigestHash {
    std::size_t operator()(const storage::Blake3Digest& digest) const {
        std::size_t value;
        std::memcpy(&value, digest.data(), sizeof value);
        return value;
    }
};

int need(const char* releases_dir, const char* old_manifest, const char* new_manifest) {
    std::uint64_t old_size = 0;
    std::uint64_t new_size = 0;
    auto old_index = read_index(releases_dir, old_manifest, old_size);
    auto new_index = read_index(releases_dir, new_manifest, new_size);
    if (!old_index || !new_index) {
        std::fprintf(stderr, "kestrin-bench-client-patch: %s\n",
                     (old_index ? new_index.error() : old_index.error()).c_str());
        return 1;
    }
    std::unordered_set<storage::Blake3Digest, DigestHash> held;
    for (const auto& chunk : old_index->chunks) held.insert(chunk.digest);
    std::uint64_t stored = 0;
    for (const auto& chunk : new_index->chunks) {
        if (!held.contains(chunk.digest)) stored += chunk.stored_length;
    }
    std::printf("%llu %llu\n", static_cast<unsigned long long>(stored),
                static_cast<unsigned long long>(new_size));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && argc <= 6 && std::strcmp(argv[1], "install") == 0) {
        const bool whole = argc == 6 && std::strcmp(argv[5], "--whole") == 0;
        if (argc == 6 && !whole) return 2;
        return install(argv[2], argv[3], argv[4], whole);
    }
    if (argc == 5 && std::strcmp(argv[1], "need") == 0) return need(argv[2], argv[3], argv[4]);
    std::fputs(
        "usage: kestrin-bench-client-patch install MANIFEST RELEASES_URL CLIENT [--whole]\n"
        "       kestrin-bench-client-patch need RELEASES_DIR OLD_MANIFEST NEW_MANIFEST\n",
        stderr);
    return 2;
}
