// Stands in for the game client: writes its arguments, one a line, to the
// file named by KESTRIN_FAKE_GAME_OUT (written beside it, then renamed, so a
// reader never sees half of it).

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* out = std::getenv("KESTRIN_FAKE_GAME_OUT");
    if (out == nullptr) return 2;
    const std::string partial = std::string(out) + ".partial";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (file == nullptr) return 1;
    for (int i = 1; i < argc; ++i) std::fprintf(file, "%s\n", argv[i]);
    if (std::fclose(file) != 0) return 1;
    return std::rename(partial.c_str(), out) == 0 ? 0 : 1;
}
