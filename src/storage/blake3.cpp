/*
 * Wraps the BLAKE3 C library to hash memory and files, and converts digests to and from hex. The
 * one-shot functions and blake3_file each feed a local Blake3Hasher through update and read the
 * result with finalize or finalize_hex, so separate calls share no state.
 */
#include "storage/blake3.h"

#include <blake3.h>

#include "storage/reading.h"

namespace kestrin::storage {

struct Blake3Hasher::State {
    blake3_hasher hasher;
};

Blake3Hasher::Blake3Hasher() : state_(std::make_unique<State>()) {
    blake3_hasher_init(&state_->hasher);
}

// Defined here, where State is complete, because unique_ptr needs the full type to delete it.
Blake3Hasher::~Blake3Hasher() = default;

void Blake3Hasher::update(const void* data, std::size_t size) {
    blake3_hasher_update(&state_->hasher, data, size);
}

Blake3Digest Blake3Hasher::finalize() const {
    static_assert(std::tuple_size_v<Blake3Digest> == BLAKE3_OUT_LEN);
    Blake3Digest digest;
    // Leaves the hasher's state unchanged, so more data can be added afterwards and a later digest
    // covers all of it.
    blake3_hasher_finalize(&state_->hasher, digest.data(), digest.size());
    return digest;
}

std::string Blake3Hasher::finalize_hex() const {
    return digest_hex(finalize());
}

std::string digest_hex(const Blake3Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * digest.size());
    for (std::uint8_t byte : digest) {
        // High half first: 0xA7 becomes "a7".
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

std::optional<Blake3Digest> digest_from_hex(std::string_view hex) {
    // Requiring exactly 64 characters keeps the pair indexing below in bounds.
    if (hex.size() != 2 * Blake3Digest{}.size()) return std::nullopt;
    const auto value = [](char digit) -> int {
        if (digit >= '0' && digit <= '9') return digit - '0';
        if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
        return -1;
    };
    Blake3Digest digest;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = value(hex[2 * i]);
        const int low = value(hex[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        digest[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return digest;
}

Blake3Digest blake3_digest(const void* data, std::size_t size) {
    Blake3Hasher hasher;
    hasher.update(data, size);
    return hasher.finalize();
}

std::string blake3_hex(std::string_view bytes) {
    Blake3Hasher hasher;
    hasher.update(bytes);
    return hasher.finalize_hex();
}

Expected<FileDigest> blake3_file(const std::filesystem::path& path, const ByteProgress& progress) {
    Blake3Hasher hasher;
    FileDigest result;
    auto read = read_chunks(path, [&](std::span<const char> chunk) -> Status {
        hasher.update(chunk.data(), chunk.size());
        // Counts the bytes hashed rather than asking the file system, so size and digest describe
        // the same data. Chunks of 4 and 3 bytes report 4, then 7.
        result.size += chunk.size();
        if (progress) progress(result.size);
        return {};
    });
    if (!read) return fail(read.error());
    result.blake3_hex = hasher.finalize_hex();
    return result;
}

}  // namespace kestrin::storage
