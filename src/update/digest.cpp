/*
 * Sizes a digest's hexadecimal text: two digits per byte, so 32 bytes give 64.
 */
#include "update/digest.h"

namespace kestrin::update {

std::size_t hex_length(Digest::Algorithm algorithm) {
    return algorithm == Digest::Algorithm::sha256 ? 64 : 40;
}

}  // namespace kestrin::update
