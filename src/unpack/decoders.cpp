#include "unpack/decoders.h"

#include <string>

namespace kestrin::unpack::detail {
namespace {

constexpr std::size_t kReadBufferSize = 128 * 1024;
constexpr Bytef kGzipMagic = 0x1f;

// The next piece of `file` into `buffer`; 0 at its end.
Expected<std::size_t> read_file(storage::File& file, std::vector<char>& buffer) {
    auto got = file.read(buffer);
    if (!got) return fail("reading the archive: " + system_error_text(got.error()));
    return *got;
}

}  // namespace

Expected<std::size_t> Decoder::decode(std::span<char> out) {
    if (!pending_error_.empty()) return fail(pending_error_);
    std::size_t produced = 0;
    if (auto decoded = decode_into(out, produced); !decoded) {
        if (produced == 0) return fail(decoded.error());
        pending_error_ = decoded.error();
    }
    return produced;
}

// --- Zstandard ---------------------------------------------------------------

ZstdDecoder::ZstdDecoder(storage::File& file) : file_(file) {}

Status ZstdDecoder::init() {
    context_.reset(ZSTD_createDCtx());
    if (!context_) return fail("could not allocate a decoder");
    input_buffer_.resize(ZSTD_DStreamInSize());
    return {};
}

Status ZstdDecoder::decode_into(std::span<char> out, std::size_t& produced) {
    // Each pass consumes input, produces output, reads the file or ends: bounded by the file.
    while (produced < out.size()) {
        if (input_.pos == input_.size && !output_was_full_) {
            if (at_end_) {
                if (inside_frame_) return fail("zstd decode: the data ends inside a frame");
                break;
            }
            auto got = read_file(file_, input_buffer_);
            if (!got) return fail(got.error());
            input_ = ZSTD_inBuffer{input_buffer_.data(), *got, 0};
            if (*got == 0) at_end_ = true;
            continue;
        }
        ZSTD_outBuffer output{out.data() + produced, out.size() - produced, 0};
        const std::size_t result = ZSTD_decompressStream(context_.get(), &output, &input_);
        if (ZSTD_isError(result)) {
            return fail(std::string("zstd decode: ") + ZSTD_getErrorName(result));
        }
        inside_frame_ = result != 0;
        output_was_full_ = output.pos == output.size;
        produced += output.pos;
    }
    return {};
}

// --- gzip --------------------------------------------------------------------

GzipDecoder::GzipDecoder(storage::File& file) : file_(file) {}

GzipDecoder::~GzipDecoder() {
    if (ready_) inflateEnd(&stream_);
}

Status GzipDecoder::init() {
    // 16 + the largest window: a gzip wrapper, not a zlib one, is required.
    if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) {
        return fail(stream_.msg != nullptr ? stream_.msg : "could not set up the decoder");
    }
    ready_ = true;
    input_buffer_.resize(kReadBufferSize);
    return {};
}

Status GzipDecoder::fill() {
    auto got = read_file(file_, input_buffer_);
    if (!got) return fail(got.error());
    stream_.next_in = reinterpret_cast<Bytef*>(input_buffer_.data());
    stream_.avail_in = static_cast<uInt>(*got);
    return {};
}

Status GzipDecoder::decode_into(std::span<char> out, std::size_t& produced) {
    // Each pass consumes input, produces output, reads the file or ends: bounded by the file.
    while (produced < out.size() && !finished_) {
        if (!inside_member_) {
            if (stream_.avail_in == 0) {
                if (auto filled = fill(); !filled) return fail(filled.error());
            }
            // What follows a complete member is either another member or,
            // as gzip itself treats it, trailing bytes that are not read.
            if (stream_.avail_in == 0 || *stream_.next_in != kGzipMagic) {
                finished_ = true;
                break;
            }
            if (inflateReset(&stream_) != Z_OK) return fail("gzip decode: cannot start a member");
            inside_member_ = true;
        }
        if (stream_.avail_in == 0 && !output_was_full_) {
            if (auto filled = fill(); !filled) return fail(filled.error());
            if (stream_.avail_in == 0) return fail("gzip decode: the data ends inside a member");
        }
        const std::size_t room = out.size() - produced;
        // zlib counts in uInt; a larger request is filled over several passes.
        const auto piece = static_cast<uInt>(std::min<std::size_t>(room, 1u << 30));
        stream_.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        stream_.avail_out = piece;
        const int result = inflate(&stream_, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
            return fail(std::string("gzip decode: ") +
                        (stream_.msg != nullptr ? stream_.msg : zError(result)));
        }
        produced += piece - stream_.avail_out;
        // At the end of a member everything has been handed out.
        inside_member_ = result != Z_STREAM_END;
        output_was_full_ = inside_member_ && stream_.avail_out == 0;
    }
    return {};
}

}  // namespace kestrin::unpack::detail
