#include "delta/chunker.h"

#include <algorithm>
#include <array>

namespace kestrin::delta {
namespace {

// The gear table: 256 pseudo-random words from splitmix64, so it is fixed by
// one seed that the format documentation can name.
constexpr std::array<std::uint64_t, 256> make_gear_table() {
    std::array<std::uint64_t, 256> table{};
    std::uint64_t state = 0x6b65737472696e00;  // "kestrin\0"
    for (auto& entry : table) {
        state += 0x9e3779b97f4a7c15;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        entry = z ^ (z >> 31);
    }
    return table;
}
constexpr std::array<std::uint64_t, 256> GEAR = make_gear_table();

// Each shift moves a byte's influence one bit up, so the top bits of the hash
// depend on the last 64 bytes; the masks look there. Before the average size
// the mask has two more bits than the average asks for (cuts are rarer),
// after it two fewer (cuts come sooner): chunk sizes gather near the average.
constexpr std::uint64_t top_bits(unsigned count) {
    return ~std::uint64_t{0} << (64 - count);
}
constexpr unsigned AVERAGE_BITS = 16;  // 2^16 = AVERAGE_CHUNK_BYTES
static_assert(std::uint32_t{1} << AVERAGE_BITS == AVERAGE_CHUNK_BYTES);
constexpr std::uint64_t MASK_BEFORE_AVERAGE = top_bits(AVERAGE_BITS + 2);
constexpr std::uint64_t MASK_AFTER_AVERAGE = top_bits(AVERAGE_BITS - 2);

}  // namespace

std::size_t chunk_length(std::span<const std::uint8_t> data) {
    const std::size_t end = std::min<std::size_t>(data.size(), MAX_CHUNK_BYTES);
    if (end <= MIN_CHUNK_BYTES) return end;
    const std::size_t normal = std::min<std::size_t>(end, AVERAGE_CHUNK_BYTES);
    const std::uint8_t* bytes = data.data();
    std::uint64_t hash = 0;
    std::size_t i = MIN_CHUNK_BYTES;
    // Unrolled: the loop's own bookkeeping otherwise costs as much as the hash.
#pragma GCC unroll 8
    for (; i < normal; ++i) {
        hash = (hash << 1) + GEAR[bytes[i]];
        if ((hash & MASK_BEFORE_AVERAGE) == 0) return i + 1;
    }
#pragma GCC unroll 8
    for (; i < end; ++i) {
        hash = (hash << 1) + GEAR[bytes[i]];
        if ((hash & MASK_AFTER_AVERAGE) == 0) return i + 1;
    }
    return end;
}

}  // namespace kestrin::delta
