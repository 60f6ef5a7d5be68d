#pragma once
// The archive file as libarchive's input: read as it is (seekable, for the ZIP
// reader's central directory), or decoded by libzstd or zlib. Decoding errors
// become libarchive errors, so they reach the caller as tar failures.

#include <archive.h>
#include <zlib.h>
#include <zstd.h>

#include <memory>
#include <vector>

#include "platform/error.h"
#include "storage/file.h"

namespace kestrin::unpack::detail {

// Every source is handed to libarchive as its callback data and must outlive the reader.

class FileSource {
  public:
    explicit FileSource(storage::File& file);
    // Opens `reader` on the file, with seeking.
    Status open(::archive* reader);

  private:
    static la_ssize_t read(::archive* reader, void* data, const void** block);
    static la_int64_t skip(::archive* reader, void* data, la_int64_t request);
    static la_int64_t seek(::archive* reader, void* data, la_int64_t offset, int whence);

    storage::File& file_;
    std::vector<char> buffer_;
};

class ZstdSource {
  public:
    explicit ZstdSource(storage::File& file);
    // Sets up the decoder; fails without a "zstd decode: " prefix.
    Status init();
    Status open(::archive* reader);

  private:
    struct DecoderFree {
        void operator()(ZSTD_DCtx* decoder) const { ZSTD_freeDCtx(decoder); }
    };
    static la_ssize_t read(::archive* reader, void* data, const void** block);
    la_ssize_t next_block(::archive* reader, const void** block);

    storage::File& file_;
    std::unique_ptr<ZSTD_DCtx, DecoderFree> decoder_;
    std::vector<char> input_buffer_;
    std::vector<char> output_buffer_;
    ZSTD_inBuffer input_{nullptr, 0, 0};
    bool output_was_full_ = false;
    bool at_end_ = false;
    // An empty file is no Zstandard data either.
    bool inside_frame_ = true;
};

// libarchive's own gzip filter does not check a member's CRC-32 and length,
// so damaged data would unpack as if it were good; zlib checks both at the end
// of each member. Members written one after another decode as one stream, as
// gzip reads them.
class GzipSource {
  public:
    explicit GzipSource(storage::File& file);
    ~GzipSource();
    GzipSource(const GzipSource&) = delete;
    GzipSource& operator=(const GzipSource&) = delete;
    // Sets up the decoder; fails with zlib's text.
    Status init();
    Status open(::archive* reader);

  private:
    static la_ssize_t read(::archive* reader, void* data, const void** block);
    la_ssize_t next_block(::archive* reader, const void** block);
    bool fill(::archive* reader);

    storage::File& file_;
    z_stream stream_{};
    bool ready_ = false;
    std::vector<char> input_buffer_;
    std::vector<char> output_buffer_;
    bool output_was_full_ = false;
    // An empty file is no gzip data either.
    bool inside_member_ = true;
};

}  // namespace kestrin::unpack::detail
