#pragma once
// The signed envelope and the detached signature file (docs/signing.md is the
// publisher's reference; keep the two in step).
//
// The envelope describes one signed file in exactly seven lines, each
// "<field> <value>" ended by a single LF, in this order and nothing else:
//
//   kestrin-envelope 1
//   kind manifest            "manifest" (content manifest) or "feed" (launcher feed)
//   channel live             1 to 64 of A-Z a-z 0-9 . _ -
//   size 1234                the signed file's length in bytes
//   blake3 <64 hex>          its BLAKE3 digest, lower-case hex
//   sequence 7               1 or more; only grows from one signing to the next
//   expires 1767225600       seconds since 1970-01-01 UTC after which it is stale
//
// Numbers are decimal without sign or leading zeros and fit in 63 bits. The
// signature file is the envelope's bytes followed by one more line,
//
//   signature ed25519:<public key, Base64> <Ed25519 signature, Base64>
//
// where the signature is over the envelope's bytes exactly (all seven lines,
// their LFs included).

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "signing/ed25519.h"

namespace kestrin::signing {

enum class SignedKind { manifest, feed };

std::string_view kind_name(SignedKind kind);

struct Envelope {
    SignedKind kind = SignedKind::manifest;
    std::string channel;
    std::uint64_t size = 0;
    std::string blake3_hex;
    std::uint64_t sequence = 0;
    std::int64_t expires = 0;  // seconds since the Unix epoch, UTC
    friend bool operator==(const Envelope&, const Envelope&) = default;
};

// Letters, digits, '.', '_' and '-', 1 to 64 of them, and not "." or "..".
bool is_channel_name(std::string_view text);

// The envelope of `file` (digest and size computed here).
Envelope describe_file(std::string_view file, SignedKind kind, std::string channel,
                       std::uint64_t sequence, std::int64_t expires);

// The canonical bytes. Fails for a field outside the rules above.
Expected<std::string> encode_envelope(const Envelope& envelope);
// Accepts only the canonical bytes: encode_envelope(decode_envelope(x)) == x.
Expected<Envelope> decode_envelope(std::string_view text);

struct SignatureFile {
    std::string envelope_bytes;  // the signed part, as it came
    Envelope envelope;
    PublicKey key;
    Signature signature{};
};

// The signature file for `envelope`, signed by `key`.
Expected<std::string> make_signature_file(const Envelope& envelope, const PrivateKey& key);

// Splits and decodes a signature file; the signature itself is not checked here.
Expected<SignatureFile> parse_signature_file(std::string_view text);

// "2026-12-15 10:00:00 UTC", for messages.
std::string utc_text(std::int64_t seconds);

}  // namespace kestrin::signing
