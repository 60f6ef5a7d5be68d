#pragma once
// A compressed archive file as a stream of decoded bytes, decoded by libzstd
// or zlib. A decoder is used by one thread at a time; the file it reads must
// outlive it.

#include <zlib.h>
#include <zstd.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/error.h"
#include "storage/file.h"

namespace kestrin::unpack::detail {

class Decoder {
  public:
    virtual ~Decoder() = default;
    // Fills `out` from its start: as many bytes as fit, fewer only where the
    // data ends, 0 once everything has been handed out. The bytes decoded
    // before an error are handed out first, the error on the next call, so a
    // damaged archive unpacks as far as its good data goes. Errors name the
    // step: "zstd decode: …", "gzip decode: …" or "reading the archive: …".
    Expected<std::size_t> decode(std::span<char> out);

  protected:
    // Decodes into `out` from its start until it is full or the data ends,
    // counting in `produced` what it wrote (also when it fails).
    virtual Status decode_into(std::span<char> out, std::size_t& produced) = 0;

  private:
    std::string pending_error_;
};

class ZstdDecoder final : public Decoder {
  public:
    explicit ZstdDecoder(storage::File& file);
    // Sets up the decoder; fails without a "zstd decode: " prefix.
    Status init();

  protected:
    Status decode_into(std::span<char> out, std::size_t& produced) override;

  private:
    struct ContextFree {
        void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
    };

    storage::File& file_;
    std::unique_ptr<ZSTD_DCtx, ContextFree> context_;
    std::vector<char> input_buffer_;
    ZSTD_inBuffer input_{nullptr, 0, 0};
    // The last call filled its output: the decoder may hold more without new input.
    bool output_was_full_ = false;
    bool at_end_ = false;
    // An empty file is no Zstandard data either.
    bool inside_frame_ = true;
};

// libarchive's own gzip filter does not check a member's CRC-32 and length,
// so damaged data would unpack as if it were good; zlib checks both at the end
// of each member. Members written one after another decode as one stream, as
// gzip reads them.
class GzipDecoder final : public Decoder {
  public:
    explicit GzipDecoder(storage::File& file);
    ~GzipDecoder() override;
    GzipDecoder(const GzipDecoder&) = delete;
    GzipDecoder& operator=(const GzipDecoder&) = delete;
    // Sets up the decoder; fails with zlib's text.
    Status init();

  protected:
    Status decode_into(std::span<char> out, std::size_t& produced) override;

  private:
    Status fill();

    storage::File& file_;
    z_stream stream_{};
    bool ready_ = false;
    std::vector<char> input_buffer_;
    bool output_was_full_ = false;
    // An empty file is no gzip data either.
    bool inside_member_ = true;
    bool finished_ = false;
};

}  // namespace kestrin::unpack::detail
