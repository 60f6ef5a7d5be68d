#include "sync/extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>
#include <zstd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.h"
#include "platform/unicode.h"
#include "platform/utf8_locale.h"

namespace kestrin::sync {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kReadBufferSize = 128 * 1024;
// libarchive's error number for a failure that is not a system error.
constexpr int kDecodeError = -1;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

struct ReaderFree {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
struct WriterFree {
    void operator()(archive* writer) const { archive_write_free(writer); }
};
struct DecoderFree {
    void operator()(ZSTD_DCtx* decoder) const { ZSTD_freeDCtx(decoder); }
};
using ArchiveReader = std::unique_ptr<archive, ReaderFree>;
using ArchiveWriter = std::unique_ptr<archive, WriterFree>;

FileHandle open_for_reading(const fs::path& path) {
#ifdef _WIN32
    return FileHandle(_wfopen(path.c_str(), L"rb"));
#else
    return FileHandle(std::fopen(path.c_str(), "rb"));
#endif
}

bool seek_file(std::FILE* file, la_int64_t offset, int whence) {
#ifdef _WIN32
    return _fseeki64(file, offset, whence) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), whence) == 0;
#endif
}

la_int64_t file_position(std::FILE* file) {
#ifdef _WIN32
    return _ftelli64(file);
#else
    return ftello(file);
#endif
}

std::string error_text(archive* handle) {
    const char* text = archive_error_string(handle);
    return text != nullptr ? std::string(text) : std::string("unknown error");
}

// The archive file as libarchive's input, seekable so that the ZIP reader can
// go straight to the central directory.
struct FileSource {
    std::FILE* file;
    std::vector<char> buffer = std::vector<char>(kReadBufferSize);

    static la_ssize_t read(archive* reader, void* data, const void** block) {
        auto* self = static_cast<FileSource*>(data);
        const std::size_t n = std::fread(self->buffer.data(), 1, self->buffer.size(), self->file);
        if (n == 0 && std::ferror(self->file)) {
            archive_set_error(reader, errno, "reading the archive: %s",
                              last_system_error_text().c_str());
            return ARCHIVE_FATAL;
        }
        *block = self->buffer.data();
        return static_cast<la_ssize_t>(n);
    }

    static la_int64_t skip(archive*, void* data, la_int64_t request) {
        auto* self = static_cast<FileSource*>(data);
        // Skipping nothing makes libarchive read through instead.
        return seek_file(self->file, request, SEEK_CUR) ? request : 0;
    }

    static la_int64_t seek(archive*, void* data, la_int64_t offset, int whence) {
        auto* self = static_cast<FileSource*>(data);
        if (!seek_file(self->file, offset, whence)) return ARCHIVE_FATAL;
        return file_position(self->file);
    }
};

// The archive file decoded by libzstd as libarchive's input. Decoding errors
// become libarchive errors, so they reach the caller as tar failures.
class ZstdSource {
  public:
    explicit ZstdSource(std::FILE* file) : file_(file) {}

    Status init() {
        decoder_.reset(ZSTD_createDCtx());
        if (!decoder_) return fail("could not allocate a decoder");
        input_buffer_.resize(ZSTD_DStreamInSize());
        output_buffer_.resize(ZSTD_DStreamOutSize());
        return {};
    }

    static la_ssize_t read(archive* reader, void* data, const void** block) {
        return static_cast<ZstdSource*>(data)->next_block(reader, block);
    }

  private:
    la_ssize_t next_block(archive* reader, const void** block) {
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
                const std::size_t n =
                    std::fread(input_buffer_.data(), 1, input_buffer_.size(), file_);
                if (n == 0 && std::ferror(file_)) {
                    archive_set_error(reader, errno, "reading the archive: %s",
                                      last_system_error_text().c_str());
                    return ARCHIVE_FATAL;
                }
                input_ = ZSTD_inBuffer{input_buffer_.data(), n, 0};
                if (n == 0) {
                    at_end_ = true;
                    continue;
                }
            }
            ZSTD_outBuffer output{output_buffer_.data(), output_buffer_.size(), 0};
            const std::size_t result = ZSTD_decompressStream(decoder_.get(), &output, &input_);
            if (ZSTD_isError(result)) {
                archive_set_error(reader, kDecodeError, "zstd decode: %s",
                                  ZSTD_getErrorName(result));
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

    std::FILE* file_;
    std::unique_ptr<ZSTD_DCtx, DecoderFree> decoder_;
    std::vector<char> input_buffer_;
    std::vector<char> output_buffer_;
    ZSTD_inBuffer input_{nullptr, 0, 0};
    bool output_was_full_ = false;
    bool at_end_ = false;
    // An empty file is no Zstandard data either.
    bool inside_frame_ = true;
};

// The archive file decoded by zlib as libarchive's input. libarchive's own
// gzip filter does not check a member's CRC-32 and length, so damaged data
// would unpack as if it were good; zlib checks both at the end of each member.
// Members written one after another decode as one stream, as gzip reads them.
class GzipSource {
  public:
    explicit GzipSource(std::FILE* file) : file_(file) {}
    ~GzipSource() {
        if (ready_) inflateEnd(&stream_);
    }
    GzipSource(const GzipSource&) = delete;
    GzipSource& operator=(const GzipSource&) = delete;

    Status init() {
        // 16 + the largest window: a gzip wrapper, not a zlib one, is required.
        if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) {
            return fail(stream_.msg != nullptr ? stream_.msg : "could not set up the decoder");
        }
        ready_ = true;
        input_buffer_.resize(kReadBufferSize);
        output_buffer_.resize(kReadBufferSize);
        return {};
    }

    static la_ssize_t read(archive* reader, void* data, const void** block) {
        return static_cast<GzipSource*>(data)->next_block(reader, block);
    }

  private:
    la_ssize_t next_block(archive* reader, const void** block) {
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

    // Reads the next piece of the file; the input stays empty at its end.
    bool fill(archive* reader) {
        const std::size_t n = std::fread(input_buffer_.data(), 1, input_buffer_.size(), file_);
        if (n == 0 && std::ferror(file_)) {
            archive_set_error(reader, errno, "reading the archive: %s",
                              last_system_error_text().c_str());
            return false;
        }
        stream_.next_in = reinterpret_cast<Bytef*>(input_buffer_.data());
        stream_.avail_in = static_cast<uInt>(n);
        return true;
    }

    static constexpr Bytef kGzipMagic = 0x1f;

    std::FILE* file_;
    z_stream stream_{};
    bool ready_ = false;
    std::vector<char> input_buffer_;
    std::vector<char> output_buffer_;
    bool output_was_full_ = false;
    // An empty file is no gzip data either.
    bool inside_member_ = true;
};

// --- Entry names -----------------------------------------------------------

using NativeView = std::basic_string_view<fs::path::value_type>;

#ifdef _WIN32
const wchar_t* entry_pathname(archive_entry* entry) {
    return archive_entry_pathname_w(entry);
}
const wchar_t* entry_hardlink(archive_entry* entry) {
    return archive_entry_hardlink_w(entry);
}
const wchar_t* entry_symlink(archive_entry* entry) {
    return archive_entry_symlink_w(entry);
}
void set_entry_pathname(archive_entry* entry, const fs::path& path) {
    archive_entry_copy_pathname_w(entry, path.c_str());
}
void set_entry_hardlink(archive_entry* entry, const fs::path& path) {
    archive_entry_copy_hardlink_w(entry, path.c_str());
}
std::string name_display(NativeView name) {
    return platform::path_display(fs::path(name));
}
#else
// Names that cannot be converted to the current locale are taken as UTF-8.
const char* entry_pathname(archive_entry* entry) {
    const char* name = archive_entry_pathname(entry);
    return name != nullptr ? name : archive_entry_pathname_utf8(entry);
}
const char* entry_hardlink(archive_entry* entry) {
    const char* name = archive_entry_hardlink(entry);
    return name != nullptr ? name : archive_entry_hardlink_utf8(entry);
}
const char* entry_symlink(archive_entry* entry) {
    const char* name = archive_entry_symlink(entry);
    return name != nullptr ? name : archive_entry_symlink_utf8(entry);
}
void set_entry_pathname(archive_entry* entry, const fs::path& path) {
    archive_entry_copy_pathname(entry, path.c_str());
}
void set_entry_hardlink(archive_entry* entry, const fs::path& path) {
    archive_entry_copy_hardlink(entry, path.c_str());
}
std::string name_display(NativeView name) {
    return platform::to_valid_utf8(name);
}
#endif

bool is_separator(fs::path::value_type c) {
    return c == '/' || c == '\\';
}

bool is_dot(NativeView part) {
    return part.empty() || (part.size() == 1 && part[0] == '.');
}

bool is_dot_dot(NativeView part) {
    return part.size() == 2 && part[0] == '.' && part[1] == '.';
}

// Absolute on either system: a leading separator, or a drive letter.
bool is_absolute_name(NativeView name) {
    if (name.empty()) return false;
    if (is_separator(name[0])) return true;
    const auto first = name[0];
    const bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
    return name.size() >= 2 && letter && name[1] == ':';
}

// The components between separators of either system, without "." and empty ones.
std::vector<NativeView> components(NativeView name) {
    std::vector<NativeView> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || is_separator(name[i])) {
            const NativeView part = name.substr(start, i - start);
            if (!is_dot(part)) parts.push_back(part);
            start = i + 1;
        }
    }
    return parts;
}

bool stays_inside(NativeView name) {
    if (is_absolute_name(name)) return false;
    for (NativeView part : components(name)) {
        if (is_dot_dot(part)) return false;
    }
    return true;
}

// A symbolic link at `name` (already known to stay inside) pointing at `target`
// leads out when the target is absolute or climbs above the destination.
bool link_target_stays_inside(NativeView name, NativeView target) {
    if (is_absolute_name(target)) return false;
    std::vector<NativeView> parts = components(name);
    long depth = static_cast<long>(parts.size()) - 1;  // the folder holding the link
    for (NativeView part : components(target)) {
        depth += is_dot_dot(part) ? -1 : 1;
        if (depth < 0) return false;
    }
    return true;
}

// Points the entry (and its hard link) into the destination, or says why it may not go there.
Status relocate_entry(archive_entry* entry, const fs::path& destination) {
    const auto* raw_name = entry_pathname(entry);
    if (raw_name == nullptr) return fail("an entry has a name that cannot be read");
    const NativeView name(raw_name);
    if (!stays_inside(name)) {
        return fail("entry '" + name_display(name) + "' would be written outside the destination");
    }
    if (components(name).empty() && archive_entry_filetype(entry) != AE_IFDIR) {
        return fail("entry '" + name_display(name) + "' would replace the destination");
    }
    if (const auto* raw_link = entry_hardlink(entry)) {
        const NativeView link(raw_link);
        if (!stays_inside(link) || components(link).empty()) {
            return fail("hard link '" + name_display(name) + "' points outside the destination");
        }
        set_entry_hardlink(entry, destination / fs::path(link));
    } else if (archive_entry_filetype(entry) == AE_IFLNK) {
        const auto* raw_target = entry_symlink(entry);
        if (raw_target != nullptr && !link_target_stays_inside(name, NativeView(raw_target))) {
            return fail("symbolic link '" + name_display(name) +
                        "' points outside the destination");
        }
    }
    set_entry_pathname(entry, destination / fs::path(name));
    return {};
}

// --- Extraction --------------------------------------------------------------

Status copy_entry_data(archive* reader, archive* writer) {
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int read = archive_read_data_block(reader, &block, &size, &offset);
        if (read == ARCHIVE_EOF) return {};
        // A warning here is damaged data (the ZIP reader reports a CRC or size
        // mismatch at the end of an entry this way), not a detail to pass over.
        if (read != ARCHIVE_OK) return fail(error_text(reader));
        if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
            return fail(error_text(writer));
        }
    }
}

// Unpacks every entry of an opened reader. A failure to read the first header
// is reported with `first_header_prefix` (the ZIP reader reads its central
// directory there); every other failure with `prefix`.
Status unpack_entries(archive* reader, const fs::path& destination,
                      const std::string& first_header_prefix, const std::string& prefix) {
    std::error_code ec;
    // Entries are joined to the destination, which must not itself run
    // through a symbolic link: libarchive refuses those on the way.
    const fs::path root = fs::canonical(destination, ec);
    if (ec) {
        return fail(prefix + platform::path_display(destination) + ": " + system_error_text(ec));
    }

    ArchiveWriter writer(archive_write_disk_new());
    if (!writer) return fail(prefix + "could not allocate the extractor");
    // No NOABSOLUTEPATHS: every name handed over is absolute, being the
    // destination joined with an entry name that relocate_entry checked.
    archive_write_disk_set_options(
        writer.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);

    for (bool first = true;; first = false) {
        archive_entry* entry = nullptr;
        const int header = archive_read_next_header(reader, &entry);
        if (header == ARCHIVE_EOF) break;
        if (header < ARCHIVE_WARN) {
            return fail((first ? first_header_prefix : prefix) + error_text(reader));
        }
        if (auto relocated = relocate_entry(entry, root); !relocated) {
            return fail(prefix + relocated.error());
        }
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
            return fail(prefix + error_text(writer.get()));
        }
        if (auto copied = copy_entry_data(reader, writer.get()); !copied) {
            return fail(prefix + copied.error());
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
            return fail(prefix + error_text(writer.get()));
        }
    }
    // Folder permissions and times are applied on close.
    if (archive_write_close(writer.get()) < ARCHIVE_WARN) {
        return fail(prefix + error_text(writer.get()));
    }
    return {};
}

Status extract_tar_zst(std::FILE* file, const fs::path& destination) {
    ZstdSource source(file);
    if (auto ready = source.init(); !ready) return fail("zstd decode: " + ready.error());
    ArchiveReader reader(archive_read_new());
    if (!reader) return fail("untar: could not allocate the reader");
    archive_read_support_format_tar(reader.get());
    if (archive_read_open(reader.get(), &source, nullptr, &ZstdSource::read, nullptr) !=
        ARCHIVE_OK) {
        return fail("untar: " + error_text(reader.get()));
    }
    return unpack_entries(reader.get(), destination, "untar: ", "untar: ");
}

Status open_file_source(archive* reader, FileSource& source) {
    archive_read_set_callback_data(reader, &source);
    archive_read_set_read_callback(reader, &FileSource::read);
    archive_read_set_skip_callback(reader, &FileSource::skip);
    archive_read_set_seek_callback(reader, &FileSource::seek);
    if (archive_read_open1(reader) != ARCHIVE_OK) return fail(error_text(reader));
    return {};
}

Status extract_tar_gz(std::FILE* file, const fs::path& destination) {
    GzipSource source(file);
    // Named, not guessed: data that is not gzip is an error, not a plain tar.
    if (auto ready = source.init(); !ready) return fail("untar: gzip decode: " + ready.error());
    ArchiveReader reader(archive_read_new());
    if (!reader) return fail("untar: could not allocate the reader");
    archive_read_support_format_tar(reader.get());
    if (archive_read_open(reader.get(), &source, nullptr, &GzipSource::read, nullptr) !=
        ARCHIVE_OK) {
        return fail("untar: " + error_text(reader.get()));
    }
    return unpack_entries(reader.get(), destination, "untar: ", "untar: ");
}

Status extract_zip(std::FILE* file, const fs::path& destination) {
    FileSource source{file};
    ArchiveReader reader(archive_read_new());
    if (!reader) return fail("opening zip: could not allocate the reader");
    archive_read_support_format_zip_seekable(reader.get());
    if (auto opened = open_file_source(reader.get(), source); !opened) {
        return fail("opening zip: " + opened.error());
    }
    return unpack_entries(reader.get(), destination, "opening zip: ", "unzip: ");
}

}  // namespace

Status extract_archive(const fs::path& archive, const fs::path& destination) {
    const std::string name = platform::file_name_text(archive);
    FileHandle file = open_for_reading(archive);
    if (!file) return fail("opening archive: " + last_system_error_text());
#ifndef _WIN32
    // Before any reader exists: each one settles its character set when created.
    // Entry names are UTF-8 whatever locale the process runs in.
    const platform::ScopedUtf8Locale utf8_names;
#endif

    if (name.ends_with(".tar.zst")) return extract_tar_zst(file.get(), destination);
    if (name.ends_with(".tar.gz") || name.ends_with(".tgz")) {
        return extract_tar_gz(file.get(), destination);
    }
    if (name.ends_with(".zip")) return extract_zip(file.get(), destination);
    return fail("unsupported archive format: " + name);
}

}  // namespace kestrin::sync
