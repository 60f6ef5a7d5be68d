#pragma once
// BLAKE3 (default 32-byte output, no key) with digests rendered as lowercase hex.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kestrin::sync {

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

private:
    struct State;
    std::unique_ptr<State> state_;
};

std::string blake3_hex(std::string_view bytes);

// Hashes the file as a stream through a fixed buffer; memory stays bounded
// whatever the file's size.
Expected<std::string> blake3_file_hex(const std::filesystem::path& path);

}  // namespace kestrin::sync
