// The digests through OpenSSL's EVP, where OpenSSL is the system's library.

#include <openssl/evp.h>

#include "update/digest.h"
#include "update/digest_hex.h"

namespace kestrin::update {

struct Digest::State {
    struct ContextDeleter {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context;
    // update() has no result to return, so a failure is kept here until finish_hex(), and nothing
    // clears it.
    bool failed = false;
};

Digest::Digest(std::unique_ptr<State> state) : state_(std::move(state)) {}
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;
Digest::~Digest() = default;

Expected<Digest> Digest::create(Algorithm algorithm) {
    auto state = std::make_unique<State>();
    state->context.reset(EVP_MD_CTX_new());
    const EVP_MD* md = algorithm == Algorithm::sha256 ? EVP_sha256() : EVP_sha1();
    // The context is tested first, since EVP_MD_CTX_new gives null when it cannot allocate. On
    // failure the deleter frees a context that was made.
    if (!state->context || EVP_DigestInit_ex(state->context.get(), md, nullptr) != 1) {
        return fail("starting a digest: OpenSSL could not set it up");
    }
    return Digest(std::move(state));
}

void Digest::update(std::string_view bytes) {
    // Empty input adds nothing to a digest, so an empty view, whose data pointer may be null,
    // stays away from OpenSSL.
    if (!bytes.empty() &&
        EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size()) != 1) {
        state_->failed = true;
    }
}

std::string Digest::finish_hex() {
    // Large enough for any EVP digest; length receives the bytes really written, 32 or 20 here,
    // and only those become text.
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (state_->failed || EVP_DigestFinal_ex(state_->context.get(), value, &length) != 1) {
        return {};  // matches no expected digest
    }
    return lower_hex(std::span<const unsigned char>(value, length));
}

}  // namespace kestrin::update
