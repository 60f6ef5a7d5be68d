#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "signing/ed25519_backend.h"

namespace kestrin::signing::backend {
namespace {

// The library's own reason for the last failure, for error texts.
std::string crypto_error() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

Pkey private_key(const Seed& seed) {
    return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
}

}  // namespace

Expected<Seed> random_seed() {
    Seed seed{};
    if (RAND_bytes(seed.data(), static_cast<int>(seed.size())) != 1) {
        return fail("generating an Ed25519 key: " + crypto_error());
    }
    return seed;
}

Expected<PublicKey> public_key_of(const Seed& seed) {
    Pkey key = private_key(seed);
    PublicKey out;
    std::size_t size = out.bytes.size();
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), out.bytes.data(), &size) != 1 ||
        size != out.bytes.size()) {
        return fail("reading the public key: " + crypto_error());
    }
    return out;
}

Expected<Signature> sign(const Seed& seed, std::string_view message) {
    Pkey key = private_key(seed);
    MdCtx context(EVP_MD_CTX_new());
    Signature signature{};
    std::size_t size = signature.size();
    if (!key || !context ||
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &size,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1 ||
        size != signature.size()) {
        return fail("signing: " + crypto_error());
    }
    return signature;
}

bool verify(const PublicKey& key, std::string_view message, const Signature& signature) {
    Pkey pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.bytes.data(), key.bytes.size()));
    MdCtx context(EVP_MD_CTX_new());
    bool good = pkey && context &&
                EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
                EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                                 reinterpret_cast<const unsigned char*>(message.data()),
                                 message.size()) == 1;
    ERR_clear_error();
    return good;
}

void wipe(Seed& seed) {
    OPENSSL_cleanse(seed.data(), seed.size());
}

}  // namespace kestrin::signing::backend
