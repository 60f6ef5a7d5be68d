#include "signing/ed25519.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "signing/ed25519_backend.h"

namespace kestrin::signing {
namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 with padding; no other character, no blanks. Leftover bits are not
// checked here: callers compare the re-encoding for a canonical text.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        const bool last = at + 4 == text.size();
        std::uint32_t group = 0;
        std::size_t padding = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const char c = text[at + i];
            if (c == '=' && last && i >= 2) {
                ++padding;
                group <<= 6;
                continue;
            }
            const auto value = kBase64Alphabet.find(c);
            if (value == std::string_view::npos || padding > 0) return std::nullopt;
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
        if (padding < 1) out.push_back(static_cast<std::uint8_t>(group));
    }
    return out;
}

// A PKCS#8 PrivateKeyInfo for Ed25519 is these 16 bytes followed by the
// 32-byte seed (RFC 8410); OpenSSL and other tools write exactly this form.
constexpr std::array<std::uint8_t, 16> kPkcs8Prefix = {
    0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
constexpr std::string_view kPemBegin = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view kPemEnd = "-----END PRIVATE KEY-----";

}  // namespace

struct PrivateKey::Handle {
    backend::Seed seed{};
    ~Handle() { backend::wipe(seed); }
};

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
    std::string out;
    out.reserve(4 * ((size + 2) / 3));
    for (std::size_t at = 0; at < size; at += 3) {
        const std::size_t count = std::min<std::size_t>(3, size - at);
        std::uint32_t group = std::uint32_t{data[at]} << 16;
        if (count > 1) group |= std::uint32_t{data[at + 1]} << 8;
        if (count > 2) group |= data[at + 2];
        for (std::size_t i = 0; i < 4; ++i) {
            out.push_back(i <= count ? kBase64Alphabet[(group >> (18 - 6 * i)) & 0x3f] : '=');
        }
    }
    return out;
}

template <std::size_t N>
Expected<std::array<std::uint8_t, N>> base64_decode_exact(std::string_view text) {
    // Comparing the re-encoding with the text keeps one spelling per value.
    if (text.size() != 4 * ((N + 2) / 3))
        return fail("wrong length for " + std::to_string(N) + " bytes");
    auto bytes = base64_decode(text);
    if (!bytes || bytes->size() != N) return fail("not Base64");
    std::array<std::uint8_t, N> out{};
    std::copy_n(bytes->begin(), N, out.begin());
    if (base64_encode(out.data(), N) != text) return fail("not canonical Base64");
    return out;
}

template Expected<std::array<std::uint8_t, 32>> base64_decode_exact<32>(std::string_view);
template Expected<std::array<std::uint8_t, 48>> base64_decode_exact<48>(std::string_view);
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
    return backend::verify(key, message, signature);
}

PrivateKey::PrivateKey(std::unique_ptr<Handle> handle, PublicKey public_key)
    : handle_(std::move(handle)), public_key_(public_key) {}
PrivateKey::PrivateKey(PrivateKey&&) noexcept = default;
PrivateKey& PrivateKey::operator=(PrivateKey&&) noexcept = default;
PrivateKey::~PrivateKey() = default;

Expected<PrivateKey> PrivateKey::generate() {
    auto handle = std::make_unique<Handle>();
    auto seed = backend::random_seed();
    if (!seed) return fail(seed.error());
    handle->seed = *seed;
    backend::wipe(*seed);
    auto public_key = backend::public_key_of(handle->seed);
    if (!public_key) return fail(public_key.error());
    return PrivateKey(std::move(handle), *public_key);
}

Expected<PrivateKey> PrivateKey::from_pem(std::string_view pem) {
    const auto begin = pem.find(kPemBegin);
    const auto end = pem.find(kPemEnd);
    if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) {
        return fail("reading the private key: no \"" + std::string(kPemBegin) + "\" block");
    }
    std::string body;
    for (char c : pem.substr(begin + kPemBegin.size(), end - begin - kPemBegin.size())) {
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') body.push_back(c);
    }
    auto der = base64_decode_exact<kPkcs8Prefix.size() + 32>(body);
    if (!der || !std::equal(kPkcs8Prefix.begin(), kPkcs8Prefix.end(), der->begin())) {
        return fail("reading the private key: it is not an Ed25519 key in PKCS#8 form");
    }
    auto handle = std::make_unique<Handle>();
    std::copy_n(der->begin() + kPkcs8Prefix.size(), handle->seed.size(), handle->seed.begin());
    std::fill(der->begin(), der->end(), std::uint8_t{0});
    auto public_key = backend::public_key_of(handle->seed);
    if (!public_key) return fail(public_key.error());
    return PrivateKey(std::move(handle), *public_key);
}

Expected<std::string> PrivateKey::to_pem() const {
    std::array<std::uint8_t, kPkcs8Prefix.size() + 32> der{};
    std::copy(kPkcs8Prefix.begin(), kPkcs8Prefix.end(), der.begin());
    std::copy(handle_->seed.begin(), handle_->seed.end(), der.begin() + kPkcs8Prefix.size());
    std::string pem = std::string(kPemBegin) + "\n" + base64_encode(der.data(), der.size()) + "\n" +
                      std::string(kPemEnd) + "\n";
    std::fill(der.begin(), der.end(), std::uint8_t{0});
    return pem;
}

PublicKey PrivateKey::public_key() const {
    return public_key_;
}

Expected<Signature> PrivateKey::sign(std::string_view message) const {
    return backend::sign(handle_->seed, message);
}

}  // namespace kestrin::signing
