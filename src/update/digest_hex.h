#pragma once
// The lower-case hexadecimal text of a digest's bytes, shared by the digest
// back ends.

#include <span>
#include <string>

namespace kestrin::update {

inline std::string lower_hex(std::span<const unsigned char> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    return hex;
}

}  // namespace kestrin::update
