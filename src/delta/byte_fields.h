#pragma once
// The little-endian fields of the index formats, written and read front to
// back. Internal to delta.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "storage/blake3.h"

namespace kestrin::delta::detail {

inline void put_le(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

inline void put_digest(std::string& out, const storage::Blake3Digest& digest) {
    out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// Reads fields front to back; the caller checks remaining() before each read.
class FieldReader {
  public:
    explicit FieldReader(std::string_view bytes) : bytes_(bytes) {}

    std::size_t remaining() const { return bytes_.size() - at_; }

    std::uint64_t le(int count) {
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i) {
            value |= std::uint64_t{static_cast<std::uint8_t>(bytes_[at_ + i])} << (8 * i);
        }
        at_ += count;
        return value;
    }
    storage::Blake3Digest digest() {
        storage::Blake3Digest digest;
        std::memcpy(digest.data(), bytes_.data() + at_, digest.size());
        at_ += digest.size();
        return digest;
    }
    std::string_view take(std::size_t count) {
        const auto part = bytes_.substr(at_, count);
        at_ += count;
        return part;
    }

  private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

}  // namespace kestrin::delta::detail
