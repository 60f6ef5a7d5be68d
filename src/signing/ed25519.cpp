#include "signing/ed25519.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <vector>

namespace kestrin::signing {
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
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

Expected<PublicKey> raw_public_key(EVP_PKEY* key) {
    PublicKey out;
    std::size_t size = out.bytes.size();
    if (EVP_PKEY_get_raw_public_key(key, out.bytes.data(), &size) != 1 ||
        size != out.bytes.size()) {
        return fail("reading the public key: " + crypto_error());
    }
    return out;
}

}  // namespace

struct PrivateKey::Handle {
    Pkey key;
};

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
    std::string out(4 * ((size + 2) / 3), '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

template <std::size_t N>
Expected<std::array<std::uint8_t, N>> base64_decode_exact(std::string_view text) {
    // EVP_DecodeBlock ignores padding and surrounding blanks; comparing the
    // re-encoding with the text keeps one spelling per value.
    if (text.size() != 4 * ((N + 2) / 3))
        return fail("wrong length for " + std::to_string(N) + " bytes");
    std::vector<unsigned char> buffer(text.size());
    const int decoded =
        EVP_DecodeBlock(buffer.data(), reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
    if (decoded < static_cast<int>(N)) return fail("not Base64");
    std::array<std::uint8_t, N> out{};
    std::copy_n(buffer.begin(), N, out.begin());
    if (base64_encode(out.data(), N) != text) return fail("not canonical Base64");
    return out;
}

template Expected<std::array<std::uint8_t, 32>> base64_decode_exact<32>(std::string_view);
template Expected<std::array<std::uint8_t, 64>> base64_decode_exact<64>(std::string_view);

Expected<PublicKey> parse_public_key(std::string_view text) {
    if (!text.starts_with(PUBLIC_KEY_PREFIX)) {
        return fail("a public key starts with \"ed25519:\"");
    }
    auto bytes = base64_decode_exact<32>(text.substr(PUBLIC_KEY_PREFIX.size()));
    if (!bytes) return fail("the public key is not 32 bytes of Base64: " + bytes.error());
    return PublicKey{*bytes};
}

std::string format_public_key(const PublicKey& key) {
    return std::string(PUBLIC_KEY_PREFIX) + base64_encode(key.bytes.data(), key.bytes.size());
}

bool verify_signature(const PublicKey& key, std::string_view message, const Signature& signature) {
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

PrivateKey::PrivateKey(std::unique_ptr<Handle> handle, PublicKey public_key)
    : handle_(std::move(handle)), public_key_(public_key) {}
PrivateKey::PrivateKey(PrivateKey&&) noexcept = default;
PrivateKey& PrivateKey::operator=(PrivateKey&&) noexcept = default;
PrivateKey::~PrivateKey() = default;

Expected<PrivateKey> PrivateKey::generate() {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* raw = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_keygen(context.get(), &raw) != 1) {
        return fail("generating an Ed25519 key: " + crypto_error());
    }
    auto handle = std::make_unique<Handle>(Handle{Pkey(raw)});
    auto public_key = raw_public_key(raw);
    if (!public_key) return fail(public_key.error());
    return PrivateKey(std::move(handle), *public_key);
}

Expected<PrivateKey> PrivateKey::from_pem(std::string_view pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return fail("reading the private key: " + crypto_error());
    Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key) return fail("reading the private key: " + crypto_error());
    if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        return fail("reading the private key: it is not an Ed25519 key");
    }
    auto public_key = raw_public_key(key.get());
    if (!public_key) return fail(public_key.error());
    return PrivateKey(std::make_unique<Handle>(Handle{std::move(key)}), *public_key);
}

Expected<std::string> PrivateKey::to_pem() const {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), handle_->key.get(), nullptr, nullptr, 0,
                                         nullptr, nullptr) != 1) {
        return fail("writing the private key: " + crypto_error());
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

PublicKey PrivateKey::public_key() const {
    return public_key_;
}

Expected<Signature> PrivateKey::sign(std::string_view message) const {
    MdCtx context(EVP_MD_CTX_new());
    Signature signature{};
    std::size_t size = signature.size();
    if (!context ||
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, handle_->key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &size,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1 ||
        size != signature.size()) {
        return fail("signing: " + crypto_error());
    }
    return signature;
}

}  // namespace kestrin::signing
