// Writes the benchmark's data: deterministic pseudo-random packs with their
// digest list, and a game-client tree to be archived. The same arguments
// always give the same bytes, so runs on different days measure the same work.
//
//   kestrin-bench-generate packs  DIR LIST [large=3] [large_mib=256] [small=256]
//   [small_max_kib=2048] kestrin-bench-generate client DIR      [large=32] [large_mib=5]
//   [small=3000] [small_max_kib=104]
//   kestrin-bench-generate manifest LIST VERSION FILE
//
// The manifest mode writes the encoded manifest of the listed packs at that
// content version (no game release), as a content server would serve it.

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pack_list.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "storage/blake3.h"
#include "storage/durable_write.h"
#include "sync/proto/manifest.h"

namespace {

namespace fs = std::filesystem;
using kestrin::Expected;
using kestrin::fail;
using kestrin::Status;

constexpr std::size_t kBlock = 4096;
// A multiple of kBlock, so each full buffer holds 256 whole client blocks, and of 8, so no random
// word is cut between buffers. Another size changes the client bytes, since a buffer's first block
// is never a repeat.
constexpr std::size_t kWriteBuffer = 1 << 20;

// splitmix64: tiny, fast and good enough to defeat a compressor.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform enough in [low, high] for sizes.
    std::uint64_t between(std::uint64_t low, std::uint64_t high) {
        // Needs low <= high and less than the full 64-bit span, or the divisor wraps or becomes
        // zero. For (1, 2048) the remainder is 0 to 2047, plus 1.
        return low + next() % (high - low + 1);
    }
    // Takes a new word for every 8 bytes and writes it lowest byte first by shifting, so the
    // result does not depend on the machine's byte order. A short tail drops the unused bytes:
    // size 10 takes two words, the second for 2 bytes.
    void fill(char* out, std::size_t size) {
        for (std::size_t i = 0; i < size; i += 8) {
            const std::uint64_t word = next();
            const std::size_t n = size - i < 8 ? size - i : 8;
            for (std::size_t k = 0; k < n; ++k) out[i + k] = static_cast<char>(word >> (8 * k));
        }
    }

  private:
    std::uint64_t state_;
};

// Packs are already compressed game data: incompressible bytes.
void fill_pack_bytes(Random& random, char* out, std::size_t size) {
    random.fill(out, size);
}

// A client build compresses roughly in half: a mix of incompressible blocks
// (media), low-entropy text-like blocks and blocks repeated from earlier on.
void fill_client_bytes(Random& random, char* out, std::size_t size) {
    static constexpr std::string_view kLetters = "etaoinshrdlucmfw";
    for (std::size_t start = 0; start < size; start += kBlock) {
        const std::size_t n = size - start < kBlock ? size - start : kBlock;
        char* block = out + start;
        // Kinds 0 to 3 give random blocks, 4 to 7 letters, 8 and 9 a repeat: about 40, 40 and 20
        // percent.
        const std::uint64_t kind = random.next() % 10;
        if (kind < 4) {
            random.fill(block, n);
        } else if (kind < 8 || start < kBlock) {
            // The first block of a buffer also comes here when it draws a repeat, as nothing lies
            // before it. One 64-bit word yields 16 letters at 4 bits each, so these bytes carry
            // half their size in randomness.
            for (std::size_t i = 0; i < n; i += 16) {
                std::uint64_t word = random.next();
                for (std::size_t k = i; k < i + 16 && k < n; ++k, word >>= 4) {
                    block[k] = kLetters[word & 0x0F];
                }
            }
        } else {
            for (std::size_t i = 0; i < n; ++i) block[i] = block[i - kBlock];
        }
    }
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Writes `size` bytes made by `fill` and returns their BLAKE3 digest.
template <class Fill>
Expected<std::string> write_generated(const fs::path& path, std::uint64_t size, std::uint64_t seed,
                                      Fill fill) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        return fail("creating " + kestrin::platform::path_display(path) + ": " +
                    kestrin::last_system_error_text());
    }
    // Each file gets its own generator, so its bytes depend on its seed, size and fill, not on
    // files written before it.
    Random random(seed);
    kestrin::storage::Blake3Hasher hasher;
    // One buffer serves the whole file, so its size does not grow with the file's. Size 0 skips
    // the loop and leaves an empty file with the digest of no input.
    std::vector<char> buffer(kWriteBuffer);
    for (std::uint64_t left = size; left > 0;) {
        const std::size_t n = left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
        fill(random, buffer.data(), n);
        hasher.update(buffer.data(), n);
        if (std::fwrite(buffer.data(), 1, n, file.get()) != n) {
            return fail("writing " + kestrin::platform::path_display(path) + ": " +
                        kestrin::last_system_error_text());
        }
        left -= n;
    }
    // fclose writes out what stdio still buffers, so a full disk may show up only here. release()
    // gives up ownership first, or the deleter would close the file a second time.
    if (std::fclose(file.release()) != 0) {
        return fail("closing " + kestrin::platform::path_display(path) + ": " +
                    kestrin::last_system_error_text());
    }
    return hasher.finalize_hex();
}

// main sets these by position, so the field order must match its defaults. large_mib is the exact
// size of a large file, small_max_kib an upper bound for the small ones.
struct Shape {
    std::uint64_t large = 0;
    std::uint64_t large_mib = 0;
    std::uint64_t small = 0;
    std::uint64_t small_max_kib = 0;
};

// The map points into the by-value copy, so options overwrite the defaults in place, options not
// given keep them, and the last of a repeated option wins.
Expected<Shape> parse_shape(const std::vector<std::string_view>& args, Shape shape) {
    const std::map<std::string_view, std::uint64_t*> fields = {
        {"large", &shape.large},
        {"large_mib", &shape.large_mib},
        {"small", &shape.small},
        {"small_max_kib", &shape.small_max_kib},
    };
    for (std::string_view arg : args) {
        const std::size_t equals = arg.find('=');
        const auto field = fields.find(arg.substr(0, equals));
        // Checked before the value is cut out: without '=', equals is npos and equals + 1 would
        // wrap to 0, making the whole argument the value.
        if (equals == std::string_view::npos || field == fields.end()) {
            return fail("unknown option '" + std::string(arg) + "'");
        }
        const std::string_view value = arg.substr(equals + 1);
        const auto parsed =
            std::from_chars(value.data(), value.data() + value.size(), *field->second);
        // Parsing must also reach the end of the text, so "5k" fails although from_chars reads the
        // 5. An empty value, a sign or an overflow fails too.
        if (parsed.ec != std::errc() || parsed.ptr != value.data() + value.size()) {
            return fail("option '" + std::string(arg) + "' needs a whole number");
        }
    }
    // generate_packs draws sizes from 1 up to this value, and a limit of 0 would make between
    // divide by zero.
    if (shape.small_max_kib == 0) return fail("small_max_kib must be at least 1");
    return shape;
}

// Pads to at least four digits: 7 becomes 0007, while 12345 stays whole.
std::string numbered(std::string_view prefix, std::uint64_t number, std::string_view suffix) {
    std::array<char, 32> digits{};
    std::snprintf(digits.data(), digits.size(), "%04llu", static_cast<unsigned long long>(number));
    return std::string(prefix) + digits.data() + std::string(suffix);
}

// The large packs spread evenly among the small ones, as a real manifest mixes them.
Status generate_packs(const fs::path& dir, const fs::path& list_path, const Shape& shape) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail("creating " + dir.string() + ": " + ec.message());

    const std::uint64_t total = shape.large + shape.small;
    std::vector<bool> is_large(total, false);
    // Puts each large pack in the middle of an equal share of the list: 3 among 259 land at 43,
    // 129 and 215. As total is at least large, no two share an index; with no large packs the
    // division is never reached.
    for (std::uint64_t i = 0; i < shape.large; ++i)
        is_large[(2 * i + 1) * total / (2 * shape.large)] = true;

    Random sizes(0x5eed'0001);
    std::string list;
    for (std::uint64_t index = 0; index < total; ++index) {
        const std::uint64_t size =
            is_large[index] ? shape.large_mib << 20 : sizes.between(1, shape.small_max_kib) << 10;
        const std::string name = numbered("pack-", index, ".kpk");
        auto digest = write_generated(dir / name, size, 0x9ac0'0000 + index, fill_pack_bytes);
        if (!digest) return fail(digest.error());
        list += kestrin::bench::pack_list_line(*digest, name);
    }
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(list_path.c_str(), "wb"));
    if (!file || std::fwrite(list.data(), 1, list.size(), file.get()) != list.size()) {
        return fail("writing " + list_path.string() + ": " + kestrin::last_system_error_text());
    }
    return {};
}

// Large files under bin/, small ones spread over 40 asset folders.
Status generate_client(const fs::path& dir, const Shape& shape) {
    constexpr std::uint64_t kAssetFolders = 40;
    std::error_code ec;
    fs::create_directories(dir / "bin", ec);
    // Stops at the first failure, since a later successful call would clear ec and hide it.
    for (std::uint64_t folder = 0; folder < kAssetFolders && !ec; ++folder) {
        fs::create_directories(dir / "assets" / numbered("group-", folder, ""), ec);
    }
    if (ec) return fail("creating folders in " + dir.string() + ": " + ec.message());

    for (std::uint64_t i = 0; i < shape.large; ++i) {
        auto written = write_generated(dir / "bin" / numbered("module-", i, ".bin"),
                                       shape.large_mib << 20, 0xc11e'0000 + i, fill_client_bytes);
        if (!written) return fail(written.error());
    }
    Random sizes(0x5eed'0002);
    for (std::uint64_t i = 0; i < shape.small; ++i) {
        const fs::path path = dir / "assets" / numbered("group-", i % kAssetFolders, "") /
                              numbered("asset-", i, ".dat");
        // The limit becomes bytes before the draw, so unlike the small packs these sizes need not
        // be whole KiB, and an empty file is possible.
        auto written = write_generated(path, sizes.between(0, shape.small_max_kib << 10),
                                       0xa55e'0000 + i, fill_client_bytes);
        if (!written) return fail(written.error());
    }
    return {};
}

// read_pack_list sets the name, version label and digest of a pack, so no sizes measured from the
// pack files go into this manifest.
Status write_manifest(const fs::path& list, std::string_view version, const fs::path& file) {
    auto packs = kestrin::bench::read_pack_list(list);
    if (!packs) return fail(packs.error());
    kestrin::sync::proto::Manifest manifest;
    manifest.version = std::string(version);
    manifest.packs = std::move(*packs);
    auto encoded = kestrin::sync::proto::encode_manifest(manifest);
    if (!encoded) return fail("encoding the manifest: " + encoded.error());
    auto written = kestrin::storage::write_file_atomically(file, *encoded);
    if (!written) return fail("writing " + file.string() + ": " + written.error().message());
    return {};
}

int usage() {
    std::fputs(
        "usage: kestrin-bench-generate packs DIR LIST [large=N] [large_mib=N] [small=N] "
        "[small_max_kib=N]\n"
        "       kestrin-bench-generate client DIR [large=N] [large_mib=N] [small=N] "
        "[small_max_kib=N]\n"
        "       kestrin-bench-generate manifest LIST VERSION FILE\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Leaves out the program name, so args[0] is the mode and the size options start at index 3
    // for packs and 2 for client.
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.size() < 2) return usage();

    Status done;
    if (args[0] == "packs" && args.size() >= 3) {
        const auto shape = parse_shape({args.begin() + 3, args.end()}, Shape{3, 256, 256, 2048});
        done = shape ? generate_packs(fs::path(args[1]), fs::path(args[2]), *shape)
                     : Status(fail(shape.error()));
    } else if (args[0] == "manifest" && args.size() == 4) {
        done = write_manifest(fs::path(args[1]), args[2], fs::path(args[3]));
    } else if (args[0] == "client") {
        const auto shape = parse_shape({args.begin() + 2, args.end()}, Shape{32, 5, 3000, 104});
        done = shape ? generate_client(fs::path(args[1]), *shape) : Status(fail(shape.error()));
    } else {
        return usage();
    }
    if (!done) {
        std::fprintf(stderr, "kestrin-bench-generate: %s\n", done.error().c_str());
        return 1;
    }
    return 0;
}
