// Archive extraction on arbitrary bytes: the first byte picks the format (low
// three bits) and the policy (0x10 hard links, 0x20 symbolic links); the rest
// is the archive, or a tar that is compressed here so that mutations reach the
// tar headers and entry checks. After every input nothing
// outside the destination has changed, and after a successful extraction every
// symbolic link in the destination resolves inside it.
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

#include "unpack/extract.h"

namespace fs = std::filesystem;

namespace {

// Modes 0-3: the bytes are an archive of this format; 4-6: a tar to compress.
constexpr const char* kSuffixes[] = {".tar.zst", ".tar.gz", ".tgz", ".zip",
                                     ".tar.zst", ".tar.gz", ".tgz"};
constexpr unsigned kModes = 7;

std::string zstd_frame(std::string_view raw) {
    std::string out(ZSTD_compressBound(raw.size()), '\0');
    const auto size = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 1);
    if (ZSTD_isError(size)) std::abort();
    out.resize(size);
    return out;
}

std::string gzip_stream(std::string_view raw) {
    z_stream stream{};
    if (deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    std::string out(deflateBound(&stream, raw.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    stream.avail_in = static_cast<uInt>(raw.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// The bytes of the archive file for `mode`.
std::string archive_bytes(unsigned mode, std::string_view payload) {
    if (mode == 4) return zstd_frame(payload);
    if (mode == 5 || mode == 6) return gzip_stream(payload);
    return std::string(payload);
}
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
    const unsigned mode = (data[0] & 7u) % kModes;
    const kestrin::unpack::Policy policy{.hard_links = (data[0] & 0x10) != 0,
                                         .symbolic_links = (data[0] & 0x20) != 0};
    const auto archive = sandbox.input / (std::string("archive") + kSuffixes[mode]);
    {
        const auto bytes = archive_bytes(mode, {reinterpret_cast<const char*>(data + 1), size - 1});
        std::ofstream out(archive, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const auto result = kestrin::unpack::extract(archive, sandbox.destination, policy);
    fs::remove(archive);

    if (sandbox.outside_listing() != expected || !sandbox.keep_is_intact()) std::abort();
    if (result && !sandbox.links_stay_inside()) std::abort();
    return 0;
}
