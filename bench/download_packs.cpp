// Downloads every pack of the list the way a sync run does: one HTTP client
// for the whole run, each pack streamed, hashed, written and renamed into
// place, flushed to the disk behind the downloads and waited for at the end.
//
//   kestrin-bench-download SYNC_URL DATA_DIR LIST

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <variant>

#include "net/http_client.h"
#include "pack_list.h"
#include "storage/background_flush.h"
#include "sync/pack_download.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: kestrin-bench-download SYNC_URL DATA_DIR LIST\n", stderr);
        return 2;
    }
    const auto packs = kestrin::bench::read_pack_list(argv[3]);
    if (!packs) {
        std::fprintf(stderr, "kestrin-bench-download: %s\n", packs.error().c_str());
        return 1;
    }
    // The events a real sink would post to the window; here only counted.
    std::uint64_t events = 0;
    std::uint64_t bytes = 0;
    const kestrin::sync::StatusSink sink = [&](kestrin::sync::SyncEvent event) {
        ++events;
        if (const auto* progress = std::get_if<kestrin::sync::Downloading>(&event)) {
            bytes = progress->done;
        }
    };

    kestrin::net::HttpClient client;
    const std::filesystem::path data_dir(argv[2]);
    kestrin::storage::BackgroundFlusher flusher;
    std::uint64_t total = 0;
    for (const auto& pack : *packs) {
        bytes = 0;
        if (auto stored =
                kestrin::sync::download_pack(client, argv[1], data_dir, pack, sink, flusher);
            !stored) {
            std::fprintf(stderr, "kestrin-bench-download: %s\n", stored.error().c_str());
            return 1;
        }
        total += bytes;
    }
    if (const auto failures = flusher.finish(); !failures.empty()) {
        const std::string message = kestrin::sync::pack_flush_error(
            failures.front().file.filename().string(), failures.front());
        std::fprintf(stderr, "kestrin-bench-download: %s\n", message.c_str());
        return 1;
    }
    std::printf("downloaded %zu packs, %llu bytes, %llu events\n", packs->size(),
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(events));
    return 0;
}
