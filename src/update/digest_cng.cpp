// The digests through Windows' own CNG (bcrypt.dll): nothing to ship or patch.

#include <windows.h>
// (after windows.h, which it needs)
#include <bcrypt.h>

#include <cstdio>
#include <vector>

#include "update/digest.h"
#include "update/digest_hex.h"

namespace kestrin::update {
namespace {

// NTSTATUS is signed: errors and warnings have the top bit set and so are negative, while success
// and informational codes are zero or more.
bool succeeded(NTSTATUS status) {
    return status >= 0;
}

// The cast shows the raw 32 bits, so -1073741823 reads as 0xC0000001: 10 characters and the
// terminator, within the 16.
std::string status_text(NTSTATUS status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(status));
    return text;
}

}  // namespace

struct Digest::State {
    ~State() {
        // The hash goes before the provider it was created from. The null checks let create() drop
        // a State that was only partly set up.
        if (hash != nullptr) BCryptDestroyHash(hash);
        if (provider != nullptr) BCryptCloseAlgorithmProvider(provider, 0);
    }
    BCRYPT_ALG_HANDLE provider = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    DWORD length = 0;
    // Set by update(), which has no result to return; finish_hex() then gives an empty string.
    bool failed = false;
};

Digest::Digest(std::unique_ptr<State> state) : state_(std::move(state)) {}
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;
Digest::~Digest() = default;

Expected<Digest> Digest::create(Algorithm algorithm) {
    auto state = std::make_unique<State>();
    const wchar_t* name =
        algorithm == Algorithm::sha256 ? BCRYPT_SHA256_ALGORITHM : BCRYPT_SHA1_ALGORITHM;
    // Each step runs only if the one before succeeded, so status ends as the first failure's code.
    NTSTATUS status = BCryptOpenAlgorithmProvider(&state->provider, name, nullptr, 0);
    ULONG size = 0;
    if (succeeded(status)) {
        status = BCryptGetProperty(state->provider, BCRYPT_HASH_LENGTH,
                                   reinterpret_cast<PUCHAR>(&state->length), sizeof state->length,
                                   &size, 0);
    }
    if (succeeded(status)) {
        // No buffer or key is passed: CNG allocates the hash object itself, and the digest is a
        // plain, unkeyed one.
        status = BCryptCreateHash(state->provider, &state->hash, nullptr, 0, nullptr, 0, 0);
    }
    if (!succeeded(status)) {
        return fail("starting a digest: the system's CNG could not set it up (status " +
                    status_text(status) + ")");
    }
    return Digest(std::move(state));
}

void Digest::update(std::string_view bytes) {
    while (!bytes.empty() && !state_->failed) {
        // BCryptHashData takes a 32-bit length, so input goes in pieces of at most 1 GiB: 2.5 GiB
        // becomes 1, 1 and 0.5.
        const ULONG chunk =
            bytes.size() > (1u << 30) ? (1u << 30) : static_cast<ULONG>(bytes.size());
        // CNG takes the input as non-const but does not write to it.
        auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
        if (!succeeded(BCryptHashData(state_->hash, data, chunk, 0))) state_->failed = true;
        bytes.remove_prefix(chunk);
    }
}

std::string Digest::finish_hex() {
    std::vector<unsigned char> value(state_->length);
    if (state_->failed ||
        !succeeded(BCryptFinishHash(state_->hash, value.data(), state_->length, 0))) {
        return {};  // matches no expected digest
    }
    return lower_hex(value);
}

}  // namespace kestrin::update
