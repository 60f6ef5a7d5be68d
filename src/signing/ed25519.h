#pragma once
// Ed25519 keys and signatures: the one place that talks to the crypto library.
//
// A public key travels as one line of text, "ed25519:" followed by the
// standard Base64 (with padding) of its 32 raw bytes. A private key is stored
// as a PKCS#8 PEM file, the form other tools read too.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kestrin::signing {

inline constexpr std::string_view PUBLIC_KEY_PREFIX = "ed25519:";

struct PublicKey {
    std::array<std::uint8_t, 32> bytes{};
    friend bool operator==(const PublicKey&, const PublicKey&) = default;
};

using Signature = std::array<std::uint8_t, 64>;

// "ed25519:<base64>"; anything else (other padding, white space, length) fails.
Expected<PublicKey> parse_public_key(std::string_view text);
std::string format_public_key(const PublicKey& key);

// Standard Base64 with padding; decoding accepts only the canonical encoding.
std::string base64_encode(const std::uint8_t* data, std::size_t size);
template <std::size_t N>
Expected<std::array<std::uint8_t, N>> base64_decode_exact(std::string_view text);

bool verify_signature(const PublicKey& key, std::string_view message, const Signature& signature);

class PrivateKey {
  public:
    static Expected<PrivateKey> generate();
    // A PKCS#8 PEM text holding an Ed25519 private key.
    static Expected<PrivateKey> from_pem(std::string_view pem);

    PrivateKey(PrivateKey&&) noexcept;
    PrivateKey& operator=(PrivateKey&&) noexcept;
    ~PrivateKey();

    Expected<std::string> to_pem() const;
    PublicKey public_key() const;
    Expected<Signature> sign(std::string_view message) const;

    struct Handle;

  private:
    explicit PrivateKey(std::unique_ptr<Handle> handle, PublicKey public_key);
    std::unique_ptr<Handle> handle_;
    PublicKey public_key_;
};

}  // namespace kestrin::signing
