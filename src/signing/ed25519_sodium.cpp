#include <sodium.h>

#include "signing/ed25519_backend.h"

namespace kestrin::signing::backend {
namespace {

static_assert(crypto_sign_SEEDBYTES == 32 && crypto_sign_PUBLICKEYBYTES == 32 &&
              crypto_sign_BYTES == 64);

// libsodium's key pair from a seed: the 64-byte secret key is seed and public key.
struct KeyPair {
    PublicKey public_key;
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
    ~KeyPair() { sodium_memzero(secret.data(), secret.size()); }
};

Status ready(std::string_view doing) {
    // Safe to call more than once; it fails only when no random source exists.
    if (sodium_init() < 0) return fail(std::string(doing) + ": libsodium could not start");
    return {};
}

Status key_pair(const Seed& seed, KeyPair& out, std::string_view doing) {
    if (auto started = ready(doing); !started) return started;
    if (crypto_sign_seed_keypair(out.public_key.bytes.data(), out.secret.data(), seed.data()) !=
        0) {
        return fail(std::string(doing) + ": libsodium refused the key");
    }
    return {};
}

}  // namespace

Expected<Seed> random_seed() {
    if (auto started = ready("generating an Ed25519 key"); !started) return fail(started.error());
    Seed seed{};
    randombytes_buf(seed.data(), seed.size());
    return seed;
}

Expected<PublicKey> public_key_of(const Seed& seed) {
    KeyPair pair;
    if (auto made = key_pair(seed, pair, "reading the public key"); !made) {
        return fail(made.error());
    }
    return pair.public_key;
}

Expected<Signature> sign(const Seed& seed, std::string_view message) {
    KeyPair pair;
    if (auto made = key_pair(seed, pair, "signing"); !made) return fail(made.error());
    Signature signature{};
    if (crypto_sign_detached(signature.data(), nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                             pair.secret.data()) != 0) {
        return fail("signing: libsodium could not sign");
    }
    return signature;
}

bool verify(const PublicKey& key, std::string_view message, const Signature& signature) {
    if (!ready("verifying a signature")) return false;
    return crypto_sign_verify_detached(signature.data(),
                                       reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), key.bytes.data()) == 0;
}

void wipe(Seed& seed) {
    sodium_memzero(seed.data(), seed.size());
}

}  // namespace kestrin::signing::backend
