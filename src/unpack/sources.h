#pragma once
// The archive file as libarchive's input: read as it is (seekable, for the ZIP
// reader's central directory), or decoded (decoders.h). Decoding errors become
// libarchive errors, so they reach the caller as tar failures.

#include <archive.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "storage/file.h"
#include "unpack/decoders.h"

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

// Decoded bytes from a decoder running on a thread of its own, so that
// decoding overlaps with writing the unpacked files. At most kBlocks blocks
// of kBlockSize bytes exist: the one libarchive is reading and those decoded
// ahead of it. A decoding error reaches libarchive as a read error.
class PipelinedSource {
  public:
    static constexpr std::size_t kBlocks = 4;
    static constexpr std::size_t kBlockSize = std::size_t{1} << 20;

    explicit PipelinedSource(Decoder& decoder);
    // Stops the decoding thread and waits for it.
    ~PipelinedSource();
    PipelinedSource(const PipelinedSource&) = delete;
    PipelinedSource& operator=(const PipelinedSource&) = delete;

    // Starts decoding and opens `reader` on the decoded bytes.
    Status open(::archive* reader);

  private:
    static la_ssize_t read(::archive* reader, void* data, const void** block);
    la_ssize_t next_block(::archive* reader, const void** block);
    void decode_ahead(const std::stop_token& stop);

    Decoder& decoder_;
    std::array<std::vector<char>, kBlocks> blocks_;
    std::array<std::size_t, kBlocks> sizes_{};
    std::mutex mutex_;
    std::condition_variable_any changed_;
    // Guarded by mutex_: blocks decoded and not yet handed out start at
    // next_read_; the decoder fills next_write_.
    std::size_t ready_ = 0;
    std::size_t next_read_ = 0;
    std::size_t next_write_ = 0;
    bool lent_ = false;  // libarchive holds the block at next_read_
    bool finished_ = false;
    std::string error_;
    // Last: the thread stops before anything it uses goes.
    std::jthread decoder_thread_;
};

}  // namespace kestrin::unpack::detail
