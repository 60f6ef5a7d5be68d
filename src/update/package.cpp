/*
 * Builds, unpacks and publishes update packages, which are zip archives holding a launcher's files
 * and a descriptor. pack_release is the publishing path: write_package writes the archive under a
 * temporary name, digest_file measures it, and the package is renamed into place before the feed
 * that lists it is saved. On the receiving side extract_package unpacks into a new folder, for
 * install_package here as well as for an update. Functions that fail remove the temporary files or
 * folders they made, so a failed run can be repeated.
 */
#include "update/package.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "platform/paths.h"
#include "platform/utf8_locale.h"
#include "storage/durable_tree.h"
#include "storage/durable_write.h"
#include "storage/file.h"
#include "storage/reading.h"
#include "unpack/extract.h"
#include "update/digest.h"

namespace kestrin::update {
namespace {

namespace fs = std::filesystem;

struct ReadArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
// Reading and writing handles share the C type `archive` but have different free functions, so the
// deleter in the pointer type is what keeps the pairing right.
struct WriteArchiveDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using ReadArchive = std::unique_ptr<archive, ReadArchiveDeleter>;
using WriteArchive = std::unique_ptr<archive, WriteArchiveDeleter>;
using Entry = std::unique_ptr<archive_entry, EntryDeleter>;

// Every package carries the same time stamps, so the same folder always gives
// the same bytes (and digests).
constexpr time_t PACKAGE_TIME = 1577836800;  // 2020-01-01

std::string archive_error(archive* a) {
    const char* text = archive_error_string(a);
    return text != nullptr ? text : "unknown archive error";
}

// Gives forward slashes on Windows too, so archive names and the sort order do not depend on the
// platform that packs.
std::string utf8_of(const fs::path& path) {
    const auto text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

// A link target that, taken from the link's folder, stays inside the package.
bool link_stays_inside(const fs::path& link_relative, const fs::path& target) {
    // is_absolute alone would let through Windows targets such as "C:lib" and "\lib", which have a
    // root name or a root directory but not both.
    if (target.empty() || target.is_absolute() || target.has_root_name() ||
        target.has_root_directory()) {
        return false;
    }
    // Worked out from the text alone, without following links on the disk. For the link lib/a, the
    // target ../b resolves to b and is kept; ../../b resolves to ../b and is refused, as its first
    // part is "..".
    const auto resolved = (link_relative.parent_path() / target).lexically_normal();
    return !resolved.empty() && *resolved.begin() != "..";
}

// The entry's header, with its size, has been written by now. The bytes read are counted against
// that size, so a file that grew or shrank in between fails the package instead of leaving an
// entry that disagrees with its header.
Status write_entry_data(archive* out, const fs::path& file, std::uint64_t expected_size) {
    std::uint64_t total = 0;
    auto read = storage::read_chunks(file, [&](std::span<const char> chunk) -> Status {
        total += chunk.size();
        if (archive_write_data(out, chunk.data(), chunk.size()) < 0)
            return fail(archive_error(out));
        return {};
    });
    if (!read) return read;
    if (total != expected_size) {
        return fail("reading " + platform::path_display(file) + ": it changed while being packed");
    }
    return {};
}

Status add_path(archive* out, const fs::path& app_folder, const fs::path& relative) {
    const auto full = app_folder / relative;
    std::error_code ec;
    // Looks at the link itself and not at what it points to, so a link is packed as a link.
    const auto status = fs::symlink_status(full, ec);
    if (ec) return fail("reading " + platform::path_display(full) + ": " + system_error_text(ec));

    Entry entry(archive_entry_new());
    archive_entry_set_pathname_utf8(entry.get(), utf8_of(relative).c_str());
    archive_entry_set_mtime(entry.get(), PACKAGE_TIME, 0);
    std::uint64_t size = 0;
    switch (status.type()) {
        case fs::file_type::directory:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            archive_entry_set_perm(entry.get(), 0755);
            break;
        case fs::file_type::regular: {
            size = fs::file_size(full, ec);
            if (ec)
                return fail("reading " + platform::path_display(full) + ": " +
                            system_error_text(ec));
            // Just the owner's execute bit is carried over, so the packer's umask does not show:
            // 0700 becomes 0755 and 0640 becomes 0644.
            const bool executable =
                (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), executable ? 0755 : 0644);
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
            break;
        }
        case fs::file_type::symlink: {
            const auto target = fs::read_symlink(full, ec);
            if (ec)
                return fail("reading " + platform::path_display(full) + ": " +
                            system_error_text(ec));
            if (!link_stays_inside(relative, target)) {
                return fail(platform::path_display(full) + " links outside the folder");
            }
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_perm(entry.get(), 0777);
            archive_entry_set_symlink_utf8(entry.get(), utf8_of(target).c_str());
            break;
        }
        default:
            return fail(platform::path_display(full) + " is neither a file, a folder nor a link");
    }
    if (archive_write_header(out, entry.get()) != ARCHIVE_OK) return fail(archive_error(out));
    if (status.type() == fs::file_type::regular) {
        if (auto written = write_entry_data(out, full, size); !written) return written;
    }
    return {};
}

// Takes the values given to the packer; a descriptor already in the folder is left out by
// write_archive, so the package holds one descriptor at its top.
Status write_descriptor_entry(archive* out, const PackageDescriptor& descriptor) {
    const std::string text = serialize_descriptor(descriptor);
    Entry entry(archive_entry_new());
    archive_entry_set_pathname_utf8(entry.get(), std::string(DESCRIPTOR_FILE).c_str());
    archive_entry_set_mtime(entry.get(), PACKAGE_TIME, 0);
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(text.size()));
    if (archive_write_header(out, entry.get()) != ARCHIVE_OK ||
        archive_write_data(out, text.data(), text.size()) < 0) {
        return fail(archive_error(out));
    }
    return {};
}

// libarchive writes the package through our file handle, so a failing disk
// is reported as the system's error and drills reach it.
struct PackageOutput {
    storage::File file;
};

// Called by libarchive with the PackageOutput given at opening. The system's error is stored in
// the archive, where archive_error finds it, and -1 makes the libarchive call in progress fail.
la_ssize_t write_to_package(archive* a, void* data, const void* buffer, size_t length) {
    auto& out = *static_cast<PackageOutput*>(data);
    if (auto written = out.file.write({static_cast<const char*>(buffer), length}); !written) {
        archive_set_error(a, written.error().value(), "%s",
                          system_error_text(written.error()).c_str());
        return -1;
    }
    return static_cast<la_ssize_t>(length);
}

Status write_archive(const fs::path& app_folder, const PackageDescriptor& descriptor,
                     const fs::path& package_file) {
    // The whole listing is made before the package file is created, so a new package written into
    // the same tree does not pack itself.
    std::vector<fs::path> entries;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(app_folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        auto relative = it->path().lexically_relative(app_folder);
        // Compared with the whole relative path, so a file of this name in a subfolder is still
        // packed.
        if (relative == fs::path(DESCRIPTOR_FILE)) continue;
        entries.push_back(std::move(relative));
    }
    if (ec) {
        return fail("reading " + platform::path_display(app_folder) + ": " + system_error_text(ec));
    }
    // Directory listings come in no promised order; sorting lets equal folders give equal
    // packages. A folder precedes its contents, since "lib" is a prefix of "lib/a" and so sorts
    // before it.
    std::sort(entries.begin(), entries.end(),
              [](const fs::path& a, const fs::path& b) { return utf8_of(a) < utf8_of(b); });

    auto file = storage::File::create(package_file);
    if (!file) {
        return fail("creating " + platform::path_display(package_file) + ": " +
                    system_error_text(file.error()));
    }
    // Declared before the archive: freeing an archive that was not closed
    // flushes it through `output`, which must still be alive then.
    PackageOutput output{std::move(*file)};
    WriteArchive out(archive_write_new());
    if (!out || archive_write_set_format_zip(out.get()) != ARCHIVE_OK ||
        archive_write_zip_set_compression_deflate(out.get()) != ARCHIVE_OK ||
        archive_write_set_format_option(out.get(), "zip", "hdrcharset", "UTF-8") != ARCHIVE_OK) {
        return fail(out ? archive_error(out.get()) : "out of memory");
    }
    // Not padded to a whole block: the package ends where its last record does.
    archive_write_set_bytes_in_last_block(out.get(), 1);
    // libarchive keeps the address of `output` from here on, so `output` must stay where it is
    // until the archive is freed.
    if (archive_write_open2(out.get(), &output, nullptr, &write_to_package, nullptr, nullptr) !=
        ARCHIVE_OK) {
        return fail(archive_error(out.get()));
    }
    for (const auto& relative : entries) {
        if (auto added = add_path(out.get(), app_folder, relative); !added) return added;
    }
    if (auto added = write_descriptor_entry(out.get(), descriptor); !added) return added;
    // Writes the zip's central directory, so it has to come before the flush to the disk.
    if (archive_write_close(out.get()) != ARCHIVE_OK) return fail(archive_error(out.get()));
    auto done = output.file.flush_to_disk();
    // The file is closed even when flushing failed, and the first of the two errors is the one
    // reported.
    if (auto closed = output.file.close(); done && !closed) done = closed;
    if (!done) {
        return fail("writing " + platform::path_display(package_file) + ": " +
                    system_error_text(done.error()));
    }
    return {};
}

}  // namespace

// One pass feeds both digests and the size, so the three describe the same bytes.
Expected<FileDigests> digest_file(const fs::path& file) {
    auto sha256 = Digest::create(Digest::Algorithm::sha256);
    auto sha1 = Digest::create(Digest::Algorithm::sha1);
    if (!sha256) return fail(sha256.error());
    if (!sha1) return fail(sha1.error());
    FileDigests digests;
    auto read = storage::read_chunks(file, [&](std::span<const char> chunk) -> Status {
        const std::string_view bytes(chunk.data(), chunk.size());
        sha256->update(bytes);
        sha1->update(bytes);
        digests.size += chunk.size();
        return {};
    });
    if (!read) return fail(read.error());
    digests.sha256 = sha256->finish_hex();
    digests.sha1 = sha1->finish_hex();
    return digests;
}

Status write_package(const fs::path& app_folder, const PackageDescriptor& descriptor,
                     const fs::path& package_file) {
    if (auto valid = validate_descriptor(descriptor); !valid) return valid;
    // Held until the package is written, because libarchive's conversion of entry names depends on
    // the process's locale.
    const platform::ScopedUtf8Locale utf8_names;
    std::error_code ec;
    if (!fs::is_directory(app_folder, ec)) {
        return fail("packing " + platform::path_display(app_folder) + ": not a folder");
    }
    auto written = write_archive(app_folder, descriptor, package_file);
    if (!written) {
        // Removes whatever stands under that name, so a caller should pass a name of its own, as
        // pack_release does with its partial one.
        fs::remove(package_file, ec);
        return fail("packing " + platform::path_display(app_folder) + ": " + written.error());
    }
    return {};
}

Status extract_package(const fs::path& package_file, const fs::path& destination) {
    std::error_code ec;
    // A dangling link counts as existing too. Starting from a folder made here is what lets the
    // cleanup below remove the whole of it without touching earlier files.
    if (fs::exists(fs::symlink_status(destination, ec))) {
        return fail("unpacking " + platform::path_display(package_file) + ": " +
                    platform::path_display(destination) + " already exists");
    }
    if (!fs::create_directories(destination, ec) || ec) {
        return fail("creating " + platform::path_display(destination) + ": " +
                    system_error_text(ec));
    }
    // The packer writes files, folders and links that stay inside; nothing
    // else. What is unpacked is put in place, flushed first.
    const unpack::Policy policy{
        .hard_links = false, .symbolic_links = true, .write_back_early = true};
    if (auto extracted = unpack::extract(package_file, unpack::Format::Zip, destination, policy);
        !extracted) {
        std::error_code ignored;
        fs::remove_all(destination, ignored);
        return fail("unpacking " + platform::path_display(package_file) + ": " +
                    extracted.error().message);
    }
    return {};
}

Expected<PublishedRelease> pack_release(const fs::path& app_folder, const std::string& app_id,
                                        const std::string& version, const std::string& channel,
                                        const fs::path& feed_folder) {
    const PackageDescriptor descriptor{app_id, version, channel};
    if (auto valid = validate_descriptor(descriptor); !valid) return fail(valid.error());
    // validate_descriptor lets an empty channel through, but here the channel names the feed file.
    if (channel.empty()) return fail("a release needs a channel");

    std::error_code ec;
    const auto app = fs::weakly_canonical(app_folder, ec);
    const auto feed = fs::weakly_canonical(feed_folder, ec);
    if (!ec) {
        // For the app folder /a/app, a feed in /a/app/out gives "out" and is refused, and so is
        // /a/app itself, which gives "."; /a/feed gives "../feed" and passes. A feed inside would
        // have earlier packages packed into later ones. An empty result, as for another drive,
        // means the folders are unrelated.
        const auto inside = feed.lexically_relative(app);
        if (!inside.empty() && *inside.begin() != "..") {
            return fail("the feed folder must not lie inside the application folder");
        }
    }
    fs::create_directories(feed_folder, ec);
    if (ec)
        return fail("creating " + platform::path_display(feed_folder) + ": " +
                    system_error_text(ec));

    PublishedRelease release;
    release.asset.package_id = app_id;
    release.asset.version = version;
    release.asset.type = std::string(FULL_RELEASE);
    release.asset.file_name = app_id + "-" + version + "-full.zip";
    release.package_file = feed_folder / platform::path_from_utf8(release.asset.file_name);
    release.feed_file = feed_folder / platform::path_from_utf8("releases." + channel + ".json");
    if (fs::exists(fs::symlink_status(release.package_file, ec))) {
        return fail(platform::path_display(release.package_file) +
                    " exists already; a published release is not replaced");
    }

    std::string existing_feed;
    if (fs::exists(release.feed_file, ec)) {
        auto text = storage::read_file(release.feed_file);
        if (!text) return fail(text.error());
        existing_feed = std::move(*text);
    }

    // Package first under a temporary name, so a failed run leaves nothing half-written.
    auto partial = release.package_file;
    partial += ".partial-" + random_token();
    const auto discard = [&] {
        std::error_code ignored;
        fs::remove(partial, ignored);
    };
    if (auto written = write_package(app_folder, descriptor, partial); !written) {
        discard();
        return fail(written.error());
    }
    // Measured from the finished file, not from the data put in, since the feed must describe the
    // bytes that are downloaded.
    auto digests = digest_file(partial);
    if (!digests) {
        discard();
        return fail(digests.error());
    }
    release.asset.sha256 = digests->sha256;
    release.asset.sha1 = digests->sha1;
    release.asset.size = digests->size;
    // Done while the package still has its temporary name, so a feed that cannot be extended stops
    // the run with nothing published.
    auto feed_text = add_asset_to_feed(existing_feed, release.asset);
    if (!feed_text) {
        discard();
        return fail(platform::path_display(release.feed_file) + ": " + feed_text.error());
    }
    // The package goes into place before the feed, so the feed does not list a file that is not
    // there yet.
    if (auto renamed = storage::move_file_replacing(partial, release.package_file); !renamed) {
        discard();
        return fail("renaming " + platform::path_display(partial) + ": " +
                    system_error_text(renamed.error()));
    }
    if (auto saved = storage::write_file_atomically(release.feed_file, *feed_text); !saved) {
        // Without this the package would stay unlisted, and a repeated run would be refused
        // because the file exists already.
        fs::remove(release.package_file, ec);
        return fail("writing " + platform::path_display(release.feed_file) + ": " +
                    system_error_text(saved.error()));
    }
    return release;
}

// For a first installation, not an update: nothing here keeps an old version, so an existing
// current folder is refused. The new one appears by a single move, after its descriptor has been
// validated.
Status install_package(const fs::path& package_file, const fs::path& root) {
    const Installation target{root, {}};
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target.current_folder(), ec))) {
        return fail("installing into " + platform::path_display(root) + ": " +
                    platform::path_display(target.current_folder()) + " exists already");
    }
    fs::create_directories(target.packages_folder(), ec);
    if (ec) {
        return fail("creating " + platform::path_display(target.packages_folder()) + ": " +
                    system_error_text(ec));
    }
    const auto staging = target.packages_folder() / ("install-" + random_token());
    if (auto extracted = extract_package(package_file, staging); !extracted) return extracted;
    if (auto descriptor = read_descriptor(staging); !descriptor) {
        fs::remove_all(staging, ec);
        return fail("installing " + platform::path_display(package_file) + ": " +
                    descriptor.error());
    }
    // Flushed before the move, so that after a power cut the current folder does not name files
    // whose contents had not reached the disk.
    if (auto flushed = storage::flush_tree(staging); !flushed) {
        fs::remove_all(staging, ec);
        return fail("installing " + platform::path_display(package_file) + ": flushing " +
                    platform::path_display(flushed.error().path) + ": " +
                    system_error_text(flushed.error().error));
    }
    if (auto moved = storage::move_folder(staging, target.current_folder()); !moved) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return fail("installing into " + platform::path_display(target.current_folder()) + ": " +
                    system_error_text(moved.error()));
    }
    (void)staging_id(root);
    return {};
}

}  // namespace kestrin::update
