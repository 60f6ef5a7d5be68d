// The pieces of a delta update that run-delta-bench times:
//   speed FILE                  chunk boundaries alone, BLAKE3 alone, and the
//                               full cut of the file (boundaries + chunk digests)
//   index PACK OUT              the index the publisher writes beside a pack
//   compare OLD NEW             bytes of NEW a launcher holding OLD would fetch
//   update URL DATA NAME HEX SIZE
//                               one pack brought up to date as the launcher
//                               does it (delta from DATA/NAME when it exists)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "delta/chunk_file.h"
#include "delta/chunker.h"
#include "delta/pack_index.h"
#include "delta/rebuild_plan.h"
#include "net/http_client.h"
#include "storage/blake3.h"
#include "storage/durable_write.h"
#include "storage/reading.h"
#include "sync/pack_download.h"

namespace {

using namespace kestrin;
using Clock = std::chrono::steady_clock;

// Fractional seconds from the steady clock, so a change of the system time during a run does not
// bend the figure.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs three rounds and keeps the best time of each measurement, so one disturbed round does not
// lower the printed rates. A rate is the file's MiB over its best time: 512 MiB in 0.25 s prints
// as 2048.
int speed(const char* path) {
    auto bytes = storage::read_file(path);
    if (!bytes) {
        std::fprintf(stderr, "%s\n", bytes.error().c_str());
        return 1;
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    const double mib = static_cast<double>(bytes->size()) / (1 << 20);
    double best_cut = 1e9, best_hash = 1e9, best_file = 1e9;
    std::size_t chunks = 0;
    for (int round = 0; round < 3; ++round) {
        auto start = Clock::now();
        // Reset each round, so the printed count is that of one pass, not the sum of three.
        chunks = 0;
        for (std::size_t at = 0; at < bytes->size(); ++chunks) {
            // chunk_length sees all the bytes left and gives the length of the next chunk, whose
            // end is where the next search starts.
            at += delta::chunk_length({data + at, bytes->size() - at});
        }
        best_cut = std::min(best_cut, seconds_since(start));

        start = Clock::now();
        const auto digest = storage::blake3_digest(data, bytes->size());
        best_hash = std::min(best_hash, seconds_since(start));
        // Reads the digest after the time is taken, which gives the timed hash a use and leaves an
        // optimiser less room to drop it.
        if (digest[0] == 0 && digest[1] == 0 && digest[2] == 0) std::fputs("", stderr);

        start = Clock::now();
        // Takes the path rather than the loaded bytes, so this time also covers chunk_file's own
        // access to the file.
        auto cut = delta::chunk_file(path, [](const delta::FileChunk&) -> Status { return {}; });
        if (!cut) return 1;
        best_file = std::min(best_file, seconds_since(start));
    }
    std::printf("chunks %zu\nboundaries_mib_s %.0f\nblake3_mib_s %.0f\nchunk_file_mib_s %.0f\n",
                chunks, mib / best_cut, mib / best_hash, mib / best_file);
    return 0;
}

int index(const char* pack, const char* out) {
    auto made = delta::index_file(pack);
    if (!made) {
        std::fprintf(stderr, "%s\n", made.error().c_str());
        return 1;
    }
    if (!storage::write_file_atomically(out, delta::encode_index(*made))) return 1;
    return 0;
}

// NEW is indexed first because its index says which chunks are wanted; OLD is then cut and its
// chunks offered before the plan is made. Prints the plan's remote bytes, then NEW's full size: 30
// and 120 mean a quarter must be fetched.
int compare(const char* old_path, const char* new_path) {
    auto wanted = delta::index_file(new_path);
    if (!wanted) return 1;
    delta::LocalChunks local(*wanted);
    auto cut = delta::chunk_file(old_path, [&](const delta::FileChunk& chunk) -> Status {
        local.offer(chunk);
        return {};
    });
    if (!cut) return 1;
    const auto plan = delta::plan_rebuild(*wanted, local);
    std::printf("%llu %llu\n", static_cast<unsigned long long>(delta::remote_bytes(plan)),
                static_cast<unsigned long long>(wanted->pack_size));
    return 0;
}

int update(const char* url, const char* data, const char* name, const char* hex, const char* size) {
    net::HttpClient client;
    sync::proto::DataPack pack;
    pack.name = name;
    pack.checksum_blake3 = hex;
    pack.download_size = std::strtoull(size, nullptr, 10);
    auto done = sync::download_pack(client, url, data, pack, [](const sync::SyncEvent&) {});
    if (!done) {
        std::fprintf(stderr, "%s\n", done.error().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

// The counts include the program name and the mode, so update's five operands make 7. An unmatched
// mode or count exits with 2, a failed operation with 1.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "speed" && argc == 3) return speed(argv[2]);
    if (mode == "index" && argc == 4) return index(argv[2], argv[3]);
    if (mode == "compare" && argc == 4) return compare(argv[2], argv[3]);
    if (mode == "update" && argc == 7) return update(argv[2], argv[3], argv[4], argv[5], argv[6]);
    std::fputs(
        "usage: kestrin-bench-delta speed FILE | index PACK OUT | compare OLD NEW | "
        "update URL DATA NAME HEX SIZE\n",
        stderr);
    return 2;
}
