// Verify mode's integrity check over a folder of packs: prints how many packs
// it would download again and their names, in list order.
//
//   kestrin-bench-verify [--threads N] [--record] DATA_DIR LIST
//
// --threads N  hashing workers (default 0: one per core; 1 is the check on
//              one thread)
// --record     as a start in verify mode: packs whose facts still match the
//              record of verified packs in DATA_DIR are trusted without
//              reading, the rest are hashed, and the record is kept up to date

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "pack_list.h"
#include "sync/pack_selection.h"
#include "sync/verified_packs.h"

namespace {

int usage() {
    std::fputs("usage: kestrin-bench-verify [--threads N] [--record] DATA_DIR LIST\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    namespace sync = kestrin::sync;
    unsigned threads = 0;
    bool record = false;
    int arg = 1;
    for (; arg < argc && std::string_view(argv[arg]).starts_with("--"); ++arg) {
        const std::string_view option = argv[arg];
        if (option == "--record") {
            record = true;
        } else if (option == "--threads" && arg + 1 < argc) {
            threads = static_cast<unsigned>(std::strtoul(argv[++arg], nullptr, 10));
        } else {
            return usage();
        }
    }
    if (argc - arg != 2) return usage();
    const std::filesystem::path data_dir(argv[arg]);
    const auto packs = kestrin::bench::read_pack_list(argv[arg + 1]);
    if (!packs) {
        std::fprintf(stderr, "kestrin-bench-verify: %s\n", packs.error().c_str());
        return 1;
    }

    std::vector<std::string> damaged;
    if (record) {
        const sync::VerifiedPacks before = sync::read_verified_packs(data_dir);
        const auto now = std::chrono::system_clock::now();
        const auto depth = sync::full_check_due(before, now) ? sync::CheckDepth::full
                                                             : sync::CheckDepth::changed_only;
        sync::IntegrityCheck check =
            sync::check_packs(*packs, data_dir, before, depth, now, threads);
        if (check.verified != before) {
            if (auto written = sync::write_verified_packs(data_dir, check.verified); !written) {
                std::fprintf(stderr, "kestrin-bench-verify: %s\n", written.error().c_str());
                return 1;
            }
        }
        damaged = std::move(check.damaged);
    } else {
        damaged = sync::corrupted_packs(*packs, data_dir, threads);
    }
    std::printf("damaged: %zu of %zu\n", damaged.size(), packs->size());
    for (const auto& name : damaged) std::printf("%s\n", name.c_str());
    return 0;
}
