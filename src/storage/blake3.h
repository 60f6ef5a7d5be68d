#pragma once
// BLAKE3 (default 32-byte output, no key) with digests rendered as lowercase hex.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kestrin::storage {

// A digest as its 32 raw bytes.
using Blake3Digest = std::array<std::uint8_t, 32>;

class Blake3Hasher {
  public:
    Blake3Hasher();
    ~Blake3Hasher();
    Blake3Hasher(const Blake3Hasher&) = delete;
    Blake3Hasher& operator=(const Blake3Hasher&) = delete;

    void update(const void* data, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

    // The digest of everything fed so far, as 64 lowercase hex digits.
    std::string finalize_hex() const;
    // The same digest as raw bytes.
    Blake3Digest finalize() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

std::string blake3_hex(std::string_view bytes);
Blake3Digest blake3_digest(const void* data, std::size_t size);
std::string digest_hex(const Blake3Digest& digest);
// The digest that digest_hex renders as `hex`; nothing for any other text
// (upper-case digits included, as checksums are compared as text).
std::optional<Blake3Digest> digest_from_hex(std::string_view hex);

struct FileDigest {
    std::string blake3_hex;
    std::uint64_t size = 0;
};

// Called with the bytes handled so far after each chunk.
using ByteProgress = std::function<void(std::uint64_t done)>;

// The digest and size of the file, hashed as a stream.
Expected<FileDigest> blake3_file(const std::filesystem::path& path,
                                 const ByteProgress& progress = {});

}  // namespace kestrin::storage
