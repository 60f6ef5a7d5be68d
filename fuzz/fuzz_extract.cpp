// Client-archive extraction on arbitrary bytes: the first byte picks the
// format, the rest is the archive. After every input nothing outside the
// destination has changed, and after a successful extraction every symbolic
// link in the destination resolves inside it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "sync/extract.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSuffixes[] = {".tar.zst", ".tar.gz", ".tgz", ".zip"};
constexpr const char* kKeep = "must stay as it is";

struct Sandbox {
    fs::path root;
    fs::path outside;  // a neighbour of the destination holding a file to protect
    fs::path input;    // the archive under test
    fs::path destination;

    Sandbox() {
        root = fs::temp_directory_path() / ("kestrin-fuzz-extract-" + std::to_string(getpid()));
        fs::remove_all(root);
        outside = root / "outside";
        input = root / "input";
        destination = root / "dest";
        fs::create_directories(outside);
        fs::create_directories(input);
        fs::create_directories(destination);
        std::ofstream(outside / "keep", std::ios::binary) << kKeep;
    }
    ~Sandbox() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Every path under the root but inside the destination and the input folder,
    // links not followed.
    std::set<fs::path> outside_listing() const {
        std::set<fs::path> listing;
        for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
            const auto relative = it->path().lexically_relative(root);
            if (it->path() == destination || it->path() == input) it.disable_recursion_pending();
            listing.insert(relative);
        }
        return listing;
    }

    bool keep_is_intact() const {
        std::ifstream in(outside / "keep", std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        return text == kKeep && !fs::is_symlink(outside / "keep");
    }

    bool links_stay_inside() const {
        const auto inside = fs::weakly_canonical(destination);
        for (auto it = fs::recursive_directory_iterator(destination); it != fs::end(it); ++it) {
            if (!it->is_symlink()) continue;
            const auto target = fs::weakly_canonical(it->path());
            const auto relative = target.lexically_relative(inside);
            if (relative.empty() || *relative.begin() == "..") return false;
        }
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Sandbox sandbox;
    static const std::set<fs::path> expected = sandbox.outside_listing();
    if (size == 0) return 0;

    fs::remove_all(sandbox.destination);
    fs::create_directories(sandbox.destination);
    const auto archive = sandbox.input / (std::string("archive") + kSuffixes[data[0] % 4]);
    {
        std::ofstream out(archive, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    const auto result = kestrin::sync::extract_archive(archive, sandbox.destination);
    fs::remove(archive);

    if (sandbox.outside_listing() != expected || !sandbox.keep_is_intact()) std::abort();
    if (result && !sandbox.links_stay_inside()) std::abort();
    return 0;
}
