// Verify mode's integrity check over a folder of packs: prints how many packs
// it would download again and their names, in list order.
//
//   kestrin-bench-verify DATA_DIR LIST

#include <cstdio>
#include <filesystem>

#include "pack_list.h"
#include "sync/pack_selection.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: kestrin-bench-verify DATA_DIR LIST\n", stderr);
        return 2;
    }
    const auto packs = kestrin::bench::read_pack_list(argv[2]);
    if (!packs) {
        std::fprintf(stderr, "kestrin-bench-verify: %s\n", packs.error().c_str());
        return 1;
    }
    const auto damaged = kestrin::sync::corrupted_packs(*packs, std::filesystem::path(argv[1]));
    std::printf("damaged: %zu of %zu\n", damaged.size(), packs->size());
    for (const auto& name : damaged) std::printf("%s\n", name.c_str());
    return 0;
}
