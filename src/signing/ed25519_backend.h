#pragma once
// What the Ed25519 code needs from a crypto library, over raw 32-byte seeds:
// OpenSSL's libcrypto on Linux, libsodium on Windows (whose own CNG has no
// Ed25519). Key texts, PEM files and Base64 stay in ed25519.cpp, the same
// for both.

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/error.h"
#include "signing/ed25519.h"

namespace kestrin::signing::backend {

using Seed = std::array<std::uint8_t, 32>;

Expected<Seed> random_seed();
Expected<PublicKey> public_key_of(const Seed& seed);
Expected<Signature> sign(const Seed& seed, std::string_view message);
bool verify(const PublicKey& key, std::string_view message, const Signature& signature);
// Overwrites the seed in a way the compiler does not drop.
void wipe(Seed& seed);

}  // namespace kestrin::signing::backend
