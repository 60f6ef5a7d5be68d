/*
 * Feeds an archive to libarchive through callbacks, either straight from the file with skipping
 * and seeking, or from a ring of decoded blocks. For the ring, a thread fills free blocks while
 * the read callback hands them out in order; one mutex guards the counters and one condition
 * variable wakes either side. Read and decoding failures become the reader's own error text.
 */
#include "unpack/sources.h"

#include <string>

namespace kestrin::unpack::detail {
namespace {

constexpr std::size_t kReadBufferSize = 128 * 1024;
// libarchive's error number for a failure that is not a system error.
constexpr int kDecodeError = -1;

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

// The block handed out is buffer_ itself, so its bytes last only until the next read overwrites
// them.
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

// --- Decoded on a thread of its own -------------------------------------------

PipelinedSource::PipelinedSource(Decoder& decoder) : decoder_(decoder) {
    // The blocks keep their full size; sizes_ records how much of each one was filled.
    for (auto& block : blocks_) block.resize(kBlockSize);
}

PipelinedSource::~PipelinedSource() {
    if (decoder_thread_.joinable()) {
        // The stop request wakes a thread waiting for room; one that is decoding finishes that
        // block first.
        decoder_thread_.request_stop();
        decoder_thread_.join();
    }
}

Status PipelinedSource::open(::archive* reader) {
    // The thread starts first because libarchive may read while opening, and next_block waits
    // until a block is ready or decoding has ended.
    decoder_thread_ = std::jthread([this](const std::stop_token& stop) { decode_ahead(stop); });
    return open_reader(reader, this, &PipelinedSource::read);
}

void PipelinedSource::decode_ahead(const std::stop_token& stop) {
    // Each pass decodes one block or ends: bounded by the archive.
    for (;;) {
        std::size_t slot = 0;
        {
            std::unique_lock lock(mutex_);
            // The lent block counts as taken. With one lent and three ready, next_write_ has come
            // round to next_read_, and decoding now would overwrite what libarchive is reading.
            const bool has_room =
                changed_.wait(lock, stop, [this] { return ready_ + (lent_ ? 1 : 0) < kBlocks; });
            if (!has_room) return;  // stop requested
            slot = next_write_;
        }
        // Decoded without the lock so that the reader can go on; it does not touch this slot until
        // ready_ counts it.
        auto decoded = decoder_.decode(blocks_[slot]);
        std::lock_guard lock(mutex_);
        if (!decoded || *decoded == 0) {
            if (!decoded) error_ = decoded.error();
            finished_ = true;
            changed_.notify_all();
            return;
        }
        sizes_[slot] = *decoded;
        next_write_ = (slot + 1) % kBlocks;
        ++ready_;
        changed_.notify_all();
    }
}

la_ssize_t PipelinedSource::read(::archive* reader, void* data, const void** block) {
    return static_cast<PipelinedSource*>(data)->next_block(reader, block);
}

la_ssize_t PipelinedSource::next_block(::archive* reader, const void** block) {
    std::unique_lock lock(mutex_);
    // libarchive is done with the block it was given last.
    if (lent_) {
        lent_ = false;
        next_read_ = (next_read_ + 1) % kBlocks;
        changed_.notify_all();
    }
    changed_.wait(lock, [this] { return ready_ > 0 || finished_; });
    // Blocks decoded before an error are still handed out; the end or the error shows only once
    // they are used up.
    if (ready_ == 0) {
        if (error_.empty()) return 0;
        archive_set_error(reader, kDecodeError, "%s", error_.c_str());
        return ARCHIVE_FATAL;
    }
    // The block moves from ready_ to lent_, so their sum is unchanged and there is no new room to
    // announce.
    --ready_;
    lent_ = true;
    *block = blocks_[next_read_].data();
    return static_cast<la_ssize_t>(sizes_[next_read_]);
}

}  // namespace kestrin::unpack::detail
