/*
 * Feeds bytes from memory or from a file into one incremental BLAKE3 state and renders the digest
 * as hex; both free functions go through Blake3Hasher, so equal bytes give equal text either way.
 */
#include "sync/blake3_hasher.h"

#include <blake3.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/paths.h"

namespace kestrin::sync {

struct Blake3Hasher::State {
    blake3_hasher hasher;
};

Blake3Hasher::Blake3Hasher() : state_(std::make_unique<State>()) { blake3_hasher_init(&state_->hasher); }

// Defined here, where State is complete: unique_ptr cannot delete the type the header only
// declares.
Blake3Hasher::~Blake3Hasher() = default;

void Blake3Hasher::update(const void* data, std::size_t size) {
    blake3_hasher_update(&state_->hasher, data, size);
}

// Finalizing leaves the hasher state unchanged, so update may go on afterwards and a later call
// covers the longer input.
std::string Blake3Hasher::finalize_hex() const {
    std::uint8_t digest[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&state_->hasher, digest, sizeof digest);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * sizeof digest);
    for (std::uint8_t byte : digest) {
        // High half first: 0xA7 gives "a", then "7".
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

std::string blake3_hex(std::string_view bytes) {
    Blake3Hasher hasher;
    hasher.update(bytes);
    return hasher.finalize_hex();
}

Expected<std::string> blake3_file_hex(const std::filesystem::path& path) {
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
#ifdef _WIN32
    std::unique_ptr<std::FILE, Closer> file(_wfopen(path.c_str(), L"rb"));
#else
    std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rb"));
#endif
    if (!file) return fail("reading " + platform::path_display(path) + ": " + last_system_error_text());
    Blake3Hasher hasher;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
        hasher.update(buffer.data(), n);
        // A short read means end of file or an error, and only ferror tells them apart. A file of
        // exactly 1 MiB takes a second read, of 0 bytes, to end the loop.
        if (n < buffer.size()) {
            if (std::ferror(file.get())) {
                return fail("reading " + platform::path_display(path) + ": " + last_system_error_text());
            }
            break;
        }
    }
    return hasher.finalize_hex();
}

}  // namespace kestrin::sync
