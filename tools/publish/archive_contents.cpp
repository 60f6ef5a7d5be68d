#include "archive_contents.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <string_view>

namespace kestrin::tools {
namespace {

struct ArchiveFree {
    void operator()(archive* reader) const { archive_read_free(reader); }
};

std::string_view without_dot_slash(std::string_view name) {
    while (name.starts_with("./")) name.remove_prefix(2);
    return name;
}

std::string reader_error(archive* reader) {
    const char* text = archive_error_string(reader);
    return text ? text : "unknown error";
}

}  // namespace

Status check_archive_has_file(const std::filesystem::path& archive,
                              const std::string& relative_path) {
    std::unique_ptr<::archive, ArchiveFree> reader(archive_read_new());
    if (!reader) return fail("no memory for an archive reader");
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_filter_zstd(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_filename(reader.get(), archive.c_str(), 65536) != ARCHIVE_OK) {
        return fail("cannot be read as an archive: " + reader_error(reader.get()));
    }
    bool found = false;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN) return fail("is damaged: " + reader_error(reader.get()));
        const char* name = archive_entry_pathname(entry);
        const auto type = archive_entry_filetype(entry);
        if (name && without_dot_slash(name) == relative_path &&
            (type == AE_IFREG || type == AE_IFLNK)) {
            found = true;
        }
        // Read through the data too, so a truncated archive is noticed here.
        if (archive_read_data_skip(reader.get()) < ARCHIVE_WARN) {
            return fail("is damaged: " + reader_error(reader.get()));
        }
    }
    if (!found) return fail("has no file '" + relative_path + "'");
    return {};
}

}  // namespace kestrin::tools
