/*
 * Builds an archive from a list of entries, as a file or as a string of bytes. Zip, plain tar and
 * gzipped tar are written by libarchive directly; the zstd format goes through a plain tar on disk
 * that is read back and compressed in memory. The bytes variant takes the same path inside a
 * temporary folder. Errors reported by libarchive or zstd become std::runtime_error.
 */
#include "archive_maker.h"

#include <archive.h>
#include <archive_entry.h>
#include <zstd.h>

#include <memory>
#include <stdexcept>

#include "test_support.h"

namespace kestrin::testing {
namespace {

struct WriterFree {
    void operator()(archive* writer) const { archive_write_free(writer); }
};
struct EntryFree {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

// libarchive codes fall as severity rises: ARCHIVE_WARN (-20) passes, while ARCHIVE_FAILED (-25)
// and ARCHIVE_FATAL (-30) throw. The error text can be null, hence the fallback.
void check(archive* writer, int result) {
    if (result < ARCHIVE_WARN) {
        const char* text = archive_error_string(writer);
        throw std::runtime_error(std::string("archive writer: ") + (text ? text : "?"));
    }
}

void write_with_libarchive(const std::filesystem::path& file, ArchiveFormat format,
                           const std::vector<ArchiveEntry>& entries) {
    std::unique_ptr<archive, WriterFree> writer(archive_write_new());
    if (format == ArchiveFormat::Zip) {
        check(writer.get(), archive_write_set_format_zip(writer.get()));
        // Names flagged as UTF-8, as zip tools on current systems write them.
        check(writer.get(), archive_write_set_options(writer.get(), "hdrcharset=UTF-8"));
    } else {
        check(writer.get(), archive_write_set_format_pax_restricted(writer.get()));
    }
    if (format == ArchiveFormat::TarGz)
        check(writer.get(), archive_write_add_filter_gzip(writer.get()));
#ifdef _WIN32
    check(writer.get(), archive_write_open_filename_w(writer.get(), file.c_str()));
#else
    check(writer.get(), archive_write_open_filename(writer.get(), file.c_str()));
#endif

    for (const ArchiveEntry& wanted : entries) {
        std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
        if (format == ArchiveFormat::Zip) {
            archive_entry_set_pathname_utf8(entry.get(), wanted.name.c_str());
        } else {
            archive_entry_set_pathname(entry.get(), wanted.name.c_str());
        }
        switch (wanted.kind) {
            case ArchiveEntry::Kind::File:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_perm(entry.get(), 0644);
                // The size has to be known before the header goes out, because a tar header
                // carries it ahead of the data.
                archive_entry_set_size(entry.get(), static_cast<la_int64_t>(wanted.content.size()));
                break;
            case ArchiveEntry::Kind::Folder:
                archive_entry_set_filetype(entry.get(), AE_IFDIR);
                archive_entry_set_perm(entry.get(), 0755);
                break;
            case ArchiveEntry::Kind::SymbolicLink:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                archive_entry_set_perm(entry.get(), 0777);
                archive_entry_set_symlink(entry.get(), wanted.content.c_str());
                break;
            case ArchiveEntry::Kind::HardLink:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_perm(entry.get(), 0644);
                // The hardlink target is what makes this a link; the size of zero says that no
                // data follows it.
                archive_entry_set_hardlink(entry.get(), wanted.content.c_str());
                archive_entry_set_size(entry.get(), 0);
                break;
        }
        check(writer.get(), archive_write_header(writer.get(), entry.get()));
        // For links the content is the target, already in the header, so only files have a body to
        // write.
        if (wanted.kind == ArchiveEntry::Kind::File && !wanted.content.empty()) {
            const auto written =
                archive_write_data(writer.get(), wanted.content.data(), wanted.content.size());
            // The result is a byte count or a negative code, so one comparison catches both: "new
            // game" must give 8.
            if (written != static_cast<la_ssize_t>(wanted.content.size())) {
                throw std::runtime_error("archive writer: short write");
            }
        }
    }
    // Closed here so that errors from the last flush are seen; the deleter drops the result of
    // archive_write_free.
    check(writer.get(), archive_write_close(writer.get()));
}

}  // namespace

void write_archive(const std::filesystem::path& file, ArchiveFormat format,
                   const std::vector<ArchiveEntry>& entries) {
    if (format != ArchiveFormat::TarZst) {
        write_with_libarchive(file, format, entries);
        return;
    }
    std::filesystem::path tar = file;
    // Appends without a separator, so "x/archive" becomes "x/archive.plain-tar" in the same
    // folder.
    tar += ".plain-tar";
    write_with_libarchive(tar, ArchiveFormat::Tar, entries);
    const std::string plain = read_text(tar);
    std::filesystem::remove(tar);
    // The bound is zstd's worst case, so even incompressible input fits; the resize below trims
    // the unused tail.
    std::string packed(ZSTD_compressBound(plain.size()), '\0');
    const std::size_t size =
        ZSTD_compress(packed.data(), packed.size(), plain.data(), plain.size(), 3);
    // Errors come back in the same size_t as the length, so this test must precede the resize.
    if (ZSTD_isError(size)) throw std::runtime_error(ZSTD_getErrorName(size));
    packed.resize(size);
    write_text(file, packed);
}

std::string archive_bytes(ArchiveFormat format, const std::vector<ArchiveEntry>& entries) {
    TempDir dir;
    write_archive(dir / "archive", format, entries);
    return read_text(dir / "archive");
}

}  // namespace kestrin::testing
