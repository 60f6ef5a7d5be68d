#include "unpack/extract.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "platform/paths.h"
#include "platform/portable_names.h"
#include "platform/utf8_locale.h"
#include "storage/byte_sink.h"
#include "storage/file.h"
#include "unpack/sources.h"
#include "unpack/tree_writer.h"

namespace kestrin::unpack {
namespace fs = std::filesystem;
namespace {

using detail::FileSource;
using detail::GzipDecoder;
using detail::PipelinedSource;
using detail::ZstdDecoder;

struct ReaderFree {
    void operator()(::archive* reader) const { archive_read_free(reader); }
};
using ArchiveReader = std::unique_ptr<::archive, ReaderFree>;

std::string error_text(::archive* handle) {
    const char* text = archive_error_string(handle);
    return text != nullptr ? std::string(text) : std::string("unknown error");
}

std::string shown(const char* name) {
    return "'" + platform::name_for_message(name) + "'";
}

// A failure that is not about room on the disk.
std::unexpected<ExtractError> failed(std::string message) {
    return std::unexpected(ExtractError{std::move(message)});
}

// Writes `count` zero bytes: the holes of a sparse entry.
std::expected<void, std::error_code> write_zeros(storage::File& file, std::uint64_t count) {
    static constexpr std::array<char, 65536> kZeros{};
    // Each pass writes a piece or fails: bounded by `count`.
    while (count > 0) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, kZeros.size()));
        if (auto written = file.write(std::span(kZeros.data(), piece)); !written) {
            return std::unexpected(written.error());
        }
        count -= piece;
    }
    return {};
}

// Copies the entry's data into `file`. A warning from the reader is damaged
// data (the ZIP reader reports a CRC or size mismatch this way), and any
// failure to write (a full disk) is a failure, not a detail to pass over.
Status copy_entry_data(::archive* reader, archive_entry* entry, storage::File& file,
                       const char* name, bool& out_of_space, bool write_back_early) {
    if (write_back_early) file.write_back_as_written();
    std::uint64_t written = 0;
    const auto writing_failed = [&](const std::error_code& error) {
        if (storage::is_disk_full(error)) out_of_space = true;
        return fail("writing " + shown(name) + ": " + system_error_text(error));
    };
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int read = archive_read_data_block(reader, &block, &size, &offset);
        if (read == ARCHIVE_EOF) break;
        if (read != ARCHIVE_OK) return fail(error_text(reader));
        if (offset < 0 || static_cast<std::uint64_t>(offset) < written) {
            return fail("entry " + shown(name) + " has its data out of order");
        }
        if (auto holes = write_zeros(file, static_cast<std::uint64_t>(offset) - written); !holes) {
            return writing_failed(holes.error());
        }
        if (auto copied = file.write(std::span(static_cast<const char*>(block), size)); !copied) {
            return writing_failed(copied.error());
        }
        written = static_cast<std::uint64_t>(offset) + size;
    }
    // A sparse entry may end in a hole.
    if (archive_entry_size_is_set(entry) != 0 && archive_entry_size(entry) > 0 &&
        static_cast<std::uint64_t>(archive_entry_size(entry)) > written) {
        const auto rest = static_cast<std::uint64_t>(archive_entry_size(entry)) - written;
        if (auto holes = write_zeros(file, rest); !holes) return writing_failed(holes.error());
    }
    // The rest of the file is on its way to the disk before the next one starts.
    if (write_back_early) file.start_write_back();
    if (auto closed = file.close(); !closed) {
        return writing_failed(closed.error());
    }
    return {};
}

Status unpack_entry(::archive* reader, archive_entry* entry, TreeWriter& tree, bool& out_of_space) {
    const char* name = archive_entry_pathname_utf8(entry);
    if (name == nullptr) return fail("an entry has a name that is not text");
    if (const char* target = archive_entry_hardlink_utf8(entry)) {
        // Data in a hard-link entry would rewrite the file it links to: left unread.
        return tree.add_hard_link(name, target);
    }
    if (archive_entry_hardlink(entry) != nullptr) {
        return fail("hard link " + shown(name) + " has a target that is not text");
    }
    switch (archive_entry_filetype(entry)) {
        case AE_IFDIR:
            return tree.add_folder(name);
        case AE_IFREG: {
            const bool executable = (archive_entry_perm(entry) & 0111) != 0;
            auto file = tree.add_file(name, executable);
            if (!file) return fail(file.error());
            return copy_entry_data(reader, entry, *file, name, out_of_space,
                                   tree.writes_back_early());
        }
        case AE_IFLNK: {
            const char* target = archive_entry_symlink_utf8(entry);
            if (target == nullptr) {
                return fail("symbolic link " + shown(name) + " has a target that is not text");
            }
            return tree.add_symbolic_link(name, target);
        }
        default:
            return fail("entry " + shown(name) + " is neither a file, a folder nor a link");
    }
}

// Unpacks every entry of an opened reader. A failure to read the first header
// is reported with `first_header_prefix` (the ZIP reader reads its central
// directory there); every other failure with `prefix`.
ExtractStatus unpack_entries(::archive* reader, const fs::path& destination, const Policy& policy,
                             const std::string& first_header_prefix, const std::string& prefix) {
    auto tree = TreeWriter::open(destination, policy);
    if (!tree) return failed(prefix + tree.error());
    bool out_of_space = false;
    const auto failed_here = [&](const std::string& error) {
        return std::unexpected(
            ExtractError{prefix + error, out_of_space || tree->ran_out_of_space()});
    };
    for (bool first = true;; first = false) {
        archive_entry* entry = nullptr;
        const int header = archive_read_next_header(reader, &entry);
        if (header == ARCHIVE_EOF) break;
        if (header != ARCHIVE_OK) {
            return failed((first ? first_header_prefix : prefix) + error_text(reader));
        }
        if (auto unpacked = unpack_entry(reader, entry, *tree, out_of_space); !unpacked) {
            return failed_here(unpacked.error());
        }
    }
    if (auto linked = tree->finish(); !linked) return failed_here(linked.error());
    return {};
}

// Header names without a charset of their own (plain ustar and GNU tar names,
// zip names without the UTF-8 flag) are read as UTF-8, as Linux tools write
// them, not in the system's code page, which on Windows would garble them.
bool read_header_names_as_utf8(archive* reader, const char* format) {
    return archive_read_set_format_option(reader, format, "hdrcharset", "UTF-8") == ARCHIVE_OK;
}

ArchiveReader tar_reader() {
    ArchiveReader reader(archive_read_new());
    if (reader) {
        archive_read_support_format_tar(reader.get());
        if (!read_header_names_as_utf8(reader.get(), "tar")) reader.reset();
    }
    return reader;
}

// Decoding runs on a thread of its own while this one writes the files.
ExtractStatus extract_tar(detail::Decoder& decoder, const fs::path& destination,
                          const Policy& policy) {
    ArchiveReader reader = tar_reader();
    if (!reader) return failed("untar: could not set up the reader");
    // Declared after the reader: the decoding thread stops before the reader goes.
    PipelinedSource source(decoder);
    if (auto opened = source.open(reader.get()); !opened) return failed("untar: " + opened.error());
    return unpack_entries(reader.get(), destination, policy, "untar: ", "untar: ");
}

ExtractStatus extract_tar_zst(storage::File& file, const fs::path& destination,
                              const Policy& policy) {
    ZstdDecoder decoder(file);
    if (auto ready = decoder.init(); !ready) return failed("zstd decode: " + ready.error());
    return extract_tar(decoder, destination, policy);
}

ExtractStatus extract_tar_gz(storage::File& file, const fs::path& destination,
                             const Policy& policy) {
    // Named, not guessed: data that is not gzip is an error, not a plain tar.
    GzipDecoder decoder(file);
    if (auto ready = decoder.init(); !ready) return failed("untar: gzip decode: " + ready.error());
    return extract_tar(decoder, destination, policy);
}

ExtractStatus extract_zip(storage::File& file, const fs::path& destination, const Policy& policy) {
    FileSource source(file);
    ArchiveReader reader(archive_read_new());
    if (!reader) return failed("opening zip: could not allocate the reader");
    // The central directory, not the local headers, says what the archive holds.
    archive_read_support_format_zip_seekable(reader.get());
    if (!read_header_names_as_utf8(reader.get(), "zip")) {
        return failed("opening zip: the reader does not take UTF-8 names");
    }
    if (auto opened = source.open(reader.get()); !opened) {
        return failed("opening zip: " + opened.error());
    }
    return unpack_entries(reader.get(), destination, policy, "opening zip: ", "unzip: ");
}

ExtractStatus extract_opened(storage::File& file, Format format, const fs::path& destination,
                             const Policy& policy) {
    // Before any reader exists: each one settles its character set when
    // created. Entry names are UTF-8 whatever locale the process runs in.
    const platform::ScopedUtf8Locale utf8_names;
    switch (format) {
        case Format::TarZst:
            return extract_tar_zst(file, destination, policy);
        case Format::TarGz:
            return extract_tar_gz(file, destination, policy);
        case Format::Zip:
            return extract_zip(file, destination, policy);
    }
    return failed("unsupported archive format");
}

}  // namespace

std::optional<Format> format_from_name(std::string_view file_name) {
    if (file_name.ends_with(".tar.zst")) return Format::TarZst;
    if (file_name.ends_with(".tar.gz") || file_name.ends_with(".tgz")) return Format::TarGz;
    if (file_name.ends_with(".zip")) return Format::Zip;
    return std::nullopt;
}

ExtractStatus extract(const fs::path& archive, Format format, const fs::path& destination,
                      const Policy& policy) {
    auto file = storage::File::open_read(archive);
    if (!file) return failed("opening archive: " + system_error_text(file.error()));
    return extract_opened(*file, format, destination, policy);
}

ExtractStatus extract(const fs::path& archive, const fs::path& destination, const Policy& policy) {
    const std::string name = platform::file_name_text(archive);
    auto file = storage::File::open_read(archive);
    if (!file) return failed("opening archive: " + system_error_text(file.error()));
    const auto format = format_from_name(name);
    if (!format) return failed("unsupported archive format: " + name);
    return extract_opened(*file, *format, destination, policy);
}

}  // namespace kestrin::unpack
