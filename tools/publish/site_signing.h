#pragma once
// Signing what a site serves: key pairs for operators, and detached
// signatures (see docs/signing.md) beside the content manifest and the
// launcher feeds, numbered from the site's own sequence counter.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/error.h"
#include "signing/ed25519.h"
#include "signing/envelope.h"
#include "site_layout.h"

namespace kestrin::tools {

inline constexpr std::string_view PRIVATE_KEY_FILE = "kestrin-signing.key";
inline constexpr std::string_view PUBLIC_KEY_FILE = "kestrin-signing.pub";
// SITE/signing-sequence: the last sequence number the site used, in decimal.
inline constexpr std::string_view SEQUENCE_FILE = "signing-sequence";
inline constexpr std::chrono::seconds DEFAULT_VALIDITY = std::chrono::days(28);

struct SigningOptions {
    std::filesystem::path key_file;
    std::chrono::seconds valid_for = DEFAULT_VALIDITY;
};

struct GeneratedKey {
    std::filesystem::path private_file;  // mode 0600
    std::filesystem::path public_file;   // the public key's line
    std::string public_key;              // "ed25519:..."
};

// Writes a new key pair into `folder` (created when missing); never replaces
// an existing key.
Expected<GeneratedKey> generate_key_pair(const std::filesystem::path& folder);

Expected<signing::PrivateKey> load_private_key(const std::filesystem::path& file);

// A public key given on a command line: its text, or a file holding it.
Expected<signing::PublicKey> read_public_key_argument(const std::string& text_or_file);

// Signs files of one site. The caller holds the site's lock.
class SiteSigner {
  public:
    static Expected<SiteSigner> open(const SiteLayout& site, const SigningOptions& options);

    // Writes the signature of `file` to `signature_file` (atomically, durably)
    // with the site's next sequence number, which is saved first so that no
    // number is used twice even if this process dies.
    Expected<signing::Envelope> sign(const std::filesystem::path& file,
                                     const std::filesystem::path& signature_file,
                                     signing::SignedKind kind, const std::string& channel);

  private:
    SiteSigner(SiteLayout site, signing::PrivateKey key, std::chrono::seconds valid_for)
        : site_(std::move(site)), key_(std::move(key)), valid_for_(valid_for) {}
    Expected<std::uint64_t> next_sequence();

    SiteLayout site_;
    signing::PrivateKey key_;
    std::chrono::seconds valid_for_;
};

// The feed's signature file beside it: releases.{channel}.json.sig.
std::filesystem::path feed_signature_path(const std::filesystem::path& feed_file);

}  // namespace kestrin::tools
