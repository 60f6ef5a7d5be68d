#pragma once
// The update package and the packer.
//
// A package is a ZIP archive of the application folder: its files and folders
// at the archive's top level, plus kestrin-package.json, the descriptor with
// the application id, version and channel. Regular files keep whether they are
// executable; symbolic links are kept when they stay inside the folder.
// Nothing else (devices, hard links) goes into a package.

#include <filesystem>
#include <string>

#include "platform/error.h"
#include "update/feed.h"
#include "update/installation.h"

namespace kestrin::update {

// Writes the package of `app_folder` to `package_file`, with `descriptor`
// (any kestrin-package.json already in the folder is replaced).
Status write_package(const std::filesystem::path& app_folder, const PackageDescriptor& descriptor,
                     const std::filesystem::path& package_file);

// Unpacks a package into `destination`, which must not exist yet. Refuses any
// entry that would land outside it (absolute names, "..", links leading out,
// writing through links) and any entry that is not a file, folder or link.
// On failure nothing is left at `destination`. The files start on their way to
// the disk as they are written: the unpacked version is flushed
// (storage/durable_tree.h) before it is put in place.
Status extract_package(const std::filesystem::path& package_file,
                       const std::filesystem::path& destination);

struct PublishedRelease {
    ReleaseAsset asset;
    std::filesystem::path package_file;
    std::filesystem::path feed_file;
};

// The packer: writes the full package of `app_folder` into `feed_folder` as
// {app_id}-{version}-full.zip and adds it to the folder's releases.{channel}.json.
// A release that is already there is not overwritten.
Expected<PublishedRelease> pack_release(const std::filesystem::path& app_folder,
                                        const std::string& app_id, const std::string& version,
                                        const std::string& channel,
                                        const std::filesystem::path& feed_folder);

// A first installation: unpacks a package into {root}/current and prepares the
// rest of the layout. Fails when something is installed there already.
Status install_package(const std::filesystem::path& package_file,
                       const std::filesystem::path& root);

// The SHA-256 and SHA-1 digests (lower-case hex) and size of a file.
struct FileDigests {
    std::string sha256;
    std::string sha1;
    std::uint64_t size = 0;
};
Expected<FileDigests> digest_file(const std::filesystem::path& file);

}  // namespace kestrin::update
