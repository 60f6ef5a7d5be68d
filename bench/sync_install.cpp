// A first install the way the launcher's sync worker does it, without the
// window: the real sync::run against a content server, for the WAN benchmark.
//
//   kestrin-bench-sync manifest LIST PACKS_DIR OUT
//       writes the manifest of the listed packs (with their download sizes) to OUT
//   kestrin-bench-sync run SYNC_URL
//       runs one sync into the download root that KESTRIN_CONFIG's session.toml
//       names; prints one line per pack: "{name} {bytes} {seconds}", the
//       seconds from the end of the previous download (or the manifest) to
//       the end of this one, so each pack pays for its own request.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <variant>

#include "config/settings.h"
#include "pack_list.h"
#include "platform/paths.h"
#include "storage/durable_write.h"
#include "sync/proto/manifest.h"
#include "sync/run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int write_manifest(const char* list, const char* packs_dir, const char* out) {
    auto packs = kestrin::bench::read_pack_list(list);
    if (!packs) {
        std::fprintf(stderr, "kestrin-bench-sync: %s\n", packs.error().c_str());
        return 1;
    }
    kestrin::sync::proto::Manifest manifest;
    manifest.version = "bench";
    for (auto& pack : *packs) {
        std::error_code ec;
        pack.download_size = fs::file_size(fs::path(packs_dir) / pack.name, ec);
        if (ec) {
            std::fprintf(stderr, "kestrin-bench-sync: %s: %s\n", pack.name.c_str(),
                         ec.message().c_str());
            return 1;
        }
        manifest.packs.push_back(std::move(pack));
    }
    auto bytes = kestrin::sync::proto::encode_manifest(manifest);
    if (!bytes) return 1;
    if (auto written = kestrin::storage::write_file_atomically(out, *bytes); !written) {
        std::fprintf(stderr, "kestrin-bench-sync: writing %s failed\n", out);
        return 1;
    }
    return 0;
}

int run_sync(const std::string& sync_url) {
    std::string current;
    std::uint64_t current_bytes = 0;
    Clock::time_point mark = Clock::now();
    const auto close_pack = [&] {
        if (current.empty()) return;
        const auto now = Clock::now();
        std::printf("%s %llu %.6f\n", current.c_str(),
                    static_cast<unsigned long long>(current_bytes),
                    std::chrono::duration<double>(now - mark).count());
        mark = now;
        current.clear();
    };
    bool failed = false;
    const kestrin::sync::StatusSink sink = [&](kestrin::sync::SyncEvent event) {
        if (const auto* chunk = std::get_if<kestrin::sync::Downloading>(&event)) {
            if (chunk->name != current) {
                close_pack();
                current = chunk->name;
            }
            current_bytes = chunk->done;
        } else if (std::holds_alternative<kestrin::sync::CheckingVersion>(event)) {
            mark = Clock::now();
        } else if (const auto* error = std::get_if<kestrin::sync::SyncError>(&event)) {
            std::fprintf(stderr, "kestrin-bench-sync: %s\n", error->message.c_str());
            failed = true;
        } else if (!std::holds_alternative<kestrin::sync::RunProgress>(event)) {
            close_pack();
        }
    };
    const kestrin::sync::SyncSettings settings{
        .sync_url = sync_url,
        .releases_host = sync_url,
        .download_root = kestrin::config::install_root(),
        .client_folder = kestrin::config::client_install_dir(),
    };
    const auto result = kestrin::sync::run(settings, sink);
    close_pack();
    return result && !failed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "manifest" && argc == 5) return write_manifest(argv[2], argv[3], argv[4]);
    if (mode == "run" && argc == 3) return run_sync(argv[2]);
    std::fputs(
        "usage: kestrin-bench-sync manifest LIST PACKS_DIR OUT | kestrin-bench-sync run SYNC_URL\n",
        stderr);
    return 2;
}
