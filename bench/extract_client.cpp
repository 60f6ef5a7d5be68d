// Unpacks a game-client archive the way a client install does.
//
//   kestrin-bench-extract ARCHIVE DESTINATION

#include <cstdio>
#include <filesystem>

#include "sync/extract.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: kestrin-bench-extract ARCHIVE DESTINATION\n", stderr);
        return 2;
    }
    if (auto extracted = kestrin::sync::extract_archive(argv[1], argv[2]); !extracted) {
        std::fprintf(stderr, "kestrin-bench-extract: %s\n", extracted.error().message.c_str());
        return 1;
    }
    return 0;
}
