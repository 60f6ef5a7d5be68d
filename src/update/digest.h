#pragma once
// SHA-256 and SHA-1 digests over a stream of bytes (OpenSSL's EVP).

#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kestrin::update {

class Digest {
  public:
    enum class Algorithm { sha256, sha1 };

    static Expected<Digest> create(Algorithm algorithm);
    Digest(Digest&&) noexcept;
    Digest& operator=(Digest&&) noexcept;
    ~Digest();

    void update(std::string_view bytes);
    // The digest in lower-case hexadecimal; the object is spent afterwards.
    std::string finish_hex();

  private:
    struct State;
    explicit Digest(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The number of hexadecimal digits of a digest: 64 or 40.
std::size_t hex_length(Digest::Algorithm algorithm);

}  // namespace kestrin::update
