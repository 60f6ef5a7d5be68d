#include "unpack/sources.h"

#include <string>

namespace kestrin::unpack::detail {
namespace {

constexpr std::size_t kReadBufferSize = 128 * 1024;
// libarchive's error number for a failure that is not a system error.
constexpr int kDecodeError = -1;
constexpr Bytef kGzipMagic = 0x1f;

std::string error_text(::archive* handle) {
    const char* text = archive_error_string(handle);
    return text != nullptr ? std::string(text) : std::string("unknown error");
}

Status open_reader(::archive* reader, void* source, archive_read_callback* read) {
    if (archive_read_open(reader, source, nullptr, read, nullptr) != ARCHIVE_OK) {
        return fail(error_text(reader));
    }
    return {};
}

// Reads the next piece of `file` into `buffer`; 0 at its end, -1 (with the
// error set on `reader`) when reading fails.
la_ssize_t read_file(::archive* reader, storage::File& file, std::vector<char>& buffer) {
    auto got = file.read(buffer);
    if (!got) {
        archive_set_error(reader, kDecodeError, "reading the archive: %s",
                          system_error_text(got.error()).c_str());
        return -1;
    }
    return static_cast<la_ssize_t>(*got);
}

}  // namespace

// --- The file as it is -------------------------------------------------------

FileSource::FileSource(storage::File& file) : file_(file), buffer_(kReadBufferSize) {}

Status FileSource::open(::archive* reader) {
    archive_read_set_callback_data(reader, this);
    archive_read_set_read_callback(reader, &FileSource::read);
    archive_read_set_skip_callback(reader, &FileSource::skip);
    archive_read_set_seek_callback(reader, &FileSource::seek);
    if (archive_read_open1(reader) != ARCHIVE_OK) return fail(error_text(reader));
    return {};
}

la_ssize_t FileSource::read(::archive* reader, void* data, const void** block) {
    auto* self = static_cast<FileSource*>(data);
    const la_ssize_t n = read_file(reader, self->file_, self->buffer_);
    if (n < 0) return ARCHIVE_FATAL;
    *block = self->buffer_.data();
    return n;
}

la_int64_t FileSource::skip(::archive*, void* data, la_int64_t request) {
    auto* self = static_cast<FileSource*>(data);
    // Skipping nothing makes libarchive read through instead.
    return self->file_.seek(request, storage::File::From::Current) ? request : 0;
}

la_int64_t FileSource::seek(::archive*, void* data, la_int64_t offset, int whence) {
    auto* self = static_cast<FileSource*>(data);
    const auto from = whence == SEEK_SET   ? storage::File::From::Start
                      : whence == SEEK_CUR ? storage::File::From::Current
                                           : storage::File::From::End;
    const auto position = self->file_.seek(offset, from);
    return position ? static_cast<la_int64_t>(*position) : ARCHIVE_FATAL;
}

// --- Zstandard ---------------------------------------------------------------

ZstdSource::ZstdSource(storage::File& file) : file_(file) {}

Status ZstdSource::init() {
    decoder_.reset(ZSTD_createDCtx());
    if (!decoder_) return fail("could not allocate a decoder");
    input_buffer_.resize(ZSTD_DStreamInSize());
    output_buffer_.resize(ZSTD_DStreamOutSize());
    return {};
}

Status ZstdSource::open(::archive* reader) {
    return open_reader(reader, this, &ZstdSource::read);
}

la_ssize_t ZstdSource::read(::archive* reader, void* data, const void** block) {
    return static_cast<ZstdSource*>(data)->next_block(reader, block);
}

la_ssize_t ZstdSource::next_block(::archive* reader, const void** block) {
    // Each pass either consumes input, produces output or ends: bounded by the file.
    for (;;) {
        if (input_.pos == input_.size && !output_was_full_) {
            if (at_end_) {
                if (inside_frame_) {
                    archive_set_error(reader, kDecodeError,
                                      "zstd decode: the data ends inside a frame");
                    return ARCHIVE_FATAL;
                }
                return 0;
            }
            const la_ssize_t n = read_file(reader, file_, input_buffer_);
            if (n < 0) return ARCHIVE_FATAL;
            input_ = ZSTD_inBuffer{input_buffer_.data(), static_cast<std::size_t>(n), 0};
            if (n == 0) {
                at_end_ = true;
                continue;
            }
        }
        ZSTD_outBuffer output{output_buffer_.data(), output_buffer_.size(), 0};
        const std::size_t result = ZSTD_decompressStream(decoder_.get(), &output, &input_);
        if (ZSTD_isError(result)) {
            archive_set_error(reader, kDecodeError, "zstd decode: %s", ZSTD_getErrorName(result));
            return ARCHIVE_FATAL;
        }
        inside_frame_ = result != 0;
        output_was_full_ = output.pos == output.size;
        if (output.pos > 0) {
            *block = output_buffer_.data();
            return static_cast<la_ssize_t>(output.pos);
        }
    }
}

// --- gzip --------------------------------------------------------------------

GzipSource::GzipSource(storage::File& file) : file_(file) {}

GzipSource::~GzipSource() {
    if (ready_) inflateEnd(&stream_);
}

Status GzipSource::init() {
    // 16 + the largest window: a gzip wrapper, not a zlib one, is required.
    if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) {
        return fail(stream_.msg != nullptr ? stream_.msg : "could not set up the decoder");
    }
    ready_ = true;
    input_buffer_.resize(kReadBufferSize);
    output_buffer_.resize(kReadBufferSize);
    return {};
}

Status GzipSource::open(::archive* reader) {
    return open_reader(reader, this, &GzipSource::read);
}

la_ssize_t GzipSource::read(::archive* reader, void* data, const void** block) {
    return static_cast<GzipSource*>(data)->next_block(reader, block);
}

la_ssize_t GzipSource::next_block(::archive* reader, const void** block) {
    // Each pass either consumes input, produces output or ends: bounded by the file.
    for (;;) {
        if (!inside_member_) {
            if (stream_.avail_in == 0 && !fill(reader)) return ARCHIVE_FATAL;
            if (stream_.avail_in == 0) return 0;
            // What follows a complete member is either another member or,
            // as gzip itself treats it, trailing bytes that are not read.
            if (*stream_.next_in != kGzipMagic) return 0;
            if (inflateReset(&stream_) != Z_OK) {
                archive_set_error(reader, kDecodeError, "gzip decode: cannot start a member");
                return ARCHIVE_FATAL;
            }
            inside_member_ = true;
        }
        if (stream_.avail_in == 0 && !output_was_full_) {
            if (!fill(reader)) return ARCHIVE_FATAL;
            if (stream_.avail_in == 0) {
                archive_set_error(reader, kDecodeError,
                                  "gzip decode: the data ends inside a member");
                return ARCHIVE_FATAL;
            }
        }
        stream_.next_out = reinterpret_cast<Bytef*>(output_buffer_.data());
        stream_.avail_out = static_cast<uInt>(output_buffer_.size());
        const int result = inflate(&stream_, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
            archive_set_error(reader, kDecodeError, "gzip decode: %s",
                              stream_.msg != nullptr ? stream_.msg : zError(result));
            return ARCHIVE_FATAL;
        }
        const std::size_t produced = output_buffer_.size() - stream_.avail_out;
        // At the end of a member everything has been handed out.
        inside_member_ = result != Z_STREAM_END;
        output_was_full_ = inside_member_ && stream_.avail_out == 0;
        if (produced > 0) {
            *block = output_buffer_.data();
            return static_cast<la_ssize_t>(produced);
        }
    }
}

bool GzipSource::fill(::archive* reader) {
    const la_ssize_t n = read_file(reader, file_, input_buffer_);
    if (n < 0) return false;
    stream_.next_in = reinterpret_cast<Bytef*>(input_buffer_.data());
    stream_.avail_in = static_cast<uInt>(n);
    return true;
}

}  // namespace kestrin::unpack::detail
