/*
 * Builds archives for tests from a list of ArchiveEntry values. write_archive lets libarchive
 * write zip, tar and gzipped tar, and makes a zstd tar by compressing a finished plain one. Pipes
 * and devices in a zip take a second pass, which patches their mode into the closed file.
 * raw_tar_member puts a tar header together by hand, for members that libarchive is not asked to
 * write. Failures are thrown as exceptions.
 */
#include "archive_maker.h"

#include <archive.h>
#include <archive_entry.h>
#include <zstd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "platform/utf8_locale.h"
#include "test_support.h"

namespace kestrin::testing {
namespace {

// Frees the writer on the normal path and also when check throws halfway through an archive.
struct WriterFree {
    void operator()(archive* writer) const { archive_write_free(writer); }
};
struct EntryFree {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

// libarchive's codes fall as they get worse: ARCHIVE_OK is 0, and ARCHIVE_WARN and the failures
// are negative. A warning therefore passes, and only what lies below it throws.
void check(archive* writer, int result) {
    if (result < ARCHIVE_WARN) {
        const char* text = archive_error_string(writer);
        throw std::runtime_error(std::string("archive writer: ") + (text ? text : "?"));
    }
}

// Rewrites the Unix mode in the central directory of the entries that are
// pipes or devices; the maker stored them as empty files.
void set_special_kinds_in_zip(const std::filesystem::path& file,
                              const std::vector<ArchiveEntry>& entries) {
    std::string bytes = read_text(file);
    std::size_t at = 0;
    // Walks the list and the central directory in step, which relies on the records standing in
    // the order the entries were written, one for each.
    for (const ArchiveEntry& wanted : entries) {
        at = bytes.find("PK\x01\x02", at);
        if (at == std::string::npos) throw std::runtime_error("zip maker: central entry missing");
        const bool fifo = wanted.kind == ArchiveEntry::Kind::Fifo;
        if (fifo || wanted.kind == ArchiveEntry::Kind::CharacterDevice) {
            // The external attributes are four little-endian bytes at offset 38 of a record, with
            // the Unix mode in the upper half. For a pipe, octal 0010644 is 0x11A4, so the bytes
            // become 00 00 A4 11.
            const std::uint32_t mode = (fifo ? 0010644u : 0020644u) << 16;
            for (int i = 0; i < 4; ++i) bytes[at + 38 + i] = static_cast<char>(mode >> (8 * i));
        }
        // Moves past this signature; otherwise the next search would find the same record again.
        at += 4;
    }
    write_text(file, bytes);
}

void write_with_libarchive(const std::filesystem::path& file, ArchiveFormat format,
                           const std::vector<ArchiveEntry>& entries) {
    // Before the writer exists: it settles its character set when created.
    const platform::ScopedUtf8Locale utf8_names;
    // Owned from here on, so a throw below still releases it.
    std::unique_ptr<archive, WriterFree> writer(archive_write_new());
    if (format == ArchiveFormat::Zip) {
        check(writer.get(), archive_write_set_format_zip(writer.get()));
        // Names flagged as UTF-8, as zip tools on current systems write them.
        check(writer.get(), archive_write_set_options(writer.get(), "hdrcharset=UTF-8"));
    } else {
        // Restricted pax adds extended headers only to entries that plain ustar cannot hold.
        check(writer.get(), archive_write_set_format_pax_restricted(writer.get()));
    }
    // Compression is a filter on top of the tar format, and it has to be added before the file is
    // opened.
    if (format == ArchiveFormat::TarGz)
        check(writer.get(), archive_write_add_filter_gzip(writer.get()));
#ifdef _WIN32
    check(writer.get(), archive_write_open_filename_w(writer.get(), file.c_str()));
#else
    check(writer.get(), archive_write_open_filename(writer.get(), file.c_str()));
#endif

    for (const ArchiveEntry& wanted : entries) {
        std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
        // Names are UTF-8 in every test, never the system's code page (Windows).
        archive_entry_set_pathname_utf8(entry.get(), wanted.name.c_str());
        switch (wanted.kind) {
            case ArchiveEntry::Kind::File:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_perm(entry.get(), wanted.executable ? 0755 : 0644);
                // The size is that of the whole stream, holes included. With 1000 bytes of hole,
                // "abc" and 500 more of hole it is 1503, and the one data range below is offset
                // 1000, length 3.
                archive_entry_set_size(entry.get(), static_cast<la_int64_t>(wanted.hole_before +
                                                                            wanted.content.size() +
                                                                            wanted.hole_after));
                if (wanted.hole_before + wanted.hole_after > 0) {
                    archive_entry_sparse_add_entry(entry.get(),
                                                   static_cast<la_int64_t>(wanted.hole_before),
                                                   static_cast<la_int64_t>(wanted.content.size()));
                }
                break;
            case ArchiveEntry::Kind::Folder:
                archive_entry_set_filetype(entry.get(), AE_IFDIR);
                archive_entry_set_perm(entry.get(), 0755);
                break;
            case ArchiveEntry::Kind::SymbolicLink:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                archive_entry_set_perm(entry.get(), 0777);
                // For both kinds of link, content holds the name of the target and not data.
                archive_entry_set_symlink(entry.get(), wanted.content.c_str());
                break;
            case ArchiveEntry::Kind::Fifo:
            case ArchiveEntry::Kind::CharacterDevice:
                // In a zip the entry goes in as an empty regular file, and
                // set_special_kinds_in_zip gives it its real kind once the archive is closed. Tar
                // can carry the kind directly.
                if (format == ArchiveFormat::Zip) {
                    archive_entry_set_filetype(entry.get(), AE_IFREG);
                    archive_entry_set_size(entry.get(), 0);
                } else {
                    archive_entry_set_filetype(
                        entry.get(), wanted.kind == ArchiveEntry::Kind::Fifo ? AE_IFIFO : AE_IFCHR);
                    archive_entry_set_rdevmajor(entry.get(), 1);
                    archive_entry_set_rdevminor(entry.get(), 3);
                }
                archive_entry_set_perm(entry.get(), 0644);
                break;
            case ArchiveEntry::Kind::HardLink:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_perm(entry.get(), 0644);
                archive_entry_set_hardlink(entry.get(), wanted.content.c_str());
                // A hard link carries no data of its own, and the block after the header writes
                // data for File entries only.
                archive_entry_set_size(entry.get(), 0);
                break;
        }
        // The header must come before its data, and the size set above tells the writer how much
        // to expect.
        check(writer.get(), archive_write_header(writer.get(), entry.get()));
        if (wanted.kind == ArchiveEntry::Kind::File) {
            // The writer takes a sparse file's whole stream and keeps only its data.
            const std::string stream = std::string(wanted.hole_before, '\0') + wanted.content +
                                       std::string(wanted.hole_after, '\0');
            // An empty file is complete with its header. Otherwise the call returns the number of
            // bytes taken or a negative code, and anything but the full length throws.
            if (!stream.empty() && archive_write_data(writer.get(), stream.data(), stream.size()) !=
                                       static_cast<la_ssize_t>(stream.size())) {
                throw std::runtime_error("archive writer: short write");
            }
        }
    }
    // Closing writes the end of the archive, which for a zip is the central directory. The
    // patching below needs that directory, so it cannot run earlier.
    check(writer.get(), archive_write_close(writer.get()));
    if (format == ArchiveFormat::Zip) set_special_kinds_in_zip(file, entries);
}

}  // namespace

void write_archive(const std::filesystem::path& file, ArchiveFormat format,
                   const std::vector<ArchiveEntry>& entries) {
    if (format != ArchiveFormat::TarZst) {
        write_with_libarchive(file, format, entries);
        return;
    }
    // The plain tar lies beside the result under a longer name. It is read back and removed before
    // the compressed file is written, so only the requested file remains.
    std::filesystem::path tar = file;
    tar += ".plain-tar";
    write_with_libarchive(tar, ArchiveFormat::Tar, entries);
    const std::string plain = read_text(tar);
    std::filesystem::remove(tar);
    write_text(file, zstd_compressed(plain));
}

std::string archive_bytes(ArchiveFormat format, const std::vector<ArchiveEntry>& entries) {
    TempDir dir;
    write_archive(dir / "archive", format, entries);
    // The bytes are read into the returned string before the temporary folder goes.
    return read_text(dir / "archive");
}

// Returns one 512-byte header and the padded content. The type byte and the name are taken as
// given, and no end-of-archive blocks are added, so members can be joined.
std::string raw_tar_member(std::string_view name, char type, std::string_view content) {
    // The name field is 100 bytes wide; a longer name would run into the mode field.
    if (name.size() > 100) throw std::invalid_argument("raw_tar_member: name over 100 bytes");
    std::string header(512, '\0');
    header.replace(0, name.size(), name);
    // Seven digits go into a field of eight; the last byte stays zero and ends it. The number
    // fields below do the same.
    header.replace(100, 7, "0000644");
    header.replace(108, 7, "0000000");
    header.replace(116, 7, "0000000");
    char size[12];
    // Sizes are eleven octal digits: ten bytes of content give 00000000012. The twelfth place in
    // the buffer is for snprintf's own zero.
    std::snprintf(size, sizeof size, "%011llo", static_cast<unsigned long long>(content.size()));
    header.replace(124, 11, size);
    header.replace(136, 11, "00000000000");
    header[156] = type;
    header.replace(257, 6, std::string("ustar\0", 6));
    header.replace(263, 2, "00");
    // The checksum is summed with its own field as spaces.
    header.replace(148, 8, "        ");
    unsigned sum = 0;
    // Summed as unsigned bytes: where char is signed, a name byte above 127 would otherwise lower
    // the sum.
    for (const char c : header) sum += static_cast<unsigned char>(c);
    char checksum[8];
    std::snprintf(checksum, sizeof checksum, "%06o", sum);
    // Six digits and a zero replace the first seven spaces, and the eighth stays a space. The sum
    // is at most 512 * 255, which fits in six octal digits.
    header.replace(148, 7, std::string(checksum, 6) + '\0');
    std::string body(content);
    // Rounds up to whole blocks of 512: 0 stays 0, 1 and 512 give 512, and 513 gives 1024.
    body.resize((content.size() + 511) / 512 * 512, '\0');
    return header + body;
}

std::string zstd_compressed(std::string_view plain) {
    // ZSTD_compressBound gives the largest size the result can take, so the buffer cannot be too
    // small; it is cut to the real size afterwards.
    std::string packed(ZSTD_compressBound(plain.size()), '\0');
    const std::size_t size =
        ZSTD_compress(packed.data(), packed.size(), plain.data(), plain.size(), 3);
    // Errors come back in the same value as the size, so this has to be asked before size is used
    // as a length.
    if (ZSTD_isError(size)) throw std::runtime_error(ZSTD_getErrorName(size));
    packed.resize(size);
    return packed;
}

}  // namespace kestrin::testing
