#pragma once
// The one archive extractor: the game client, the launcher's update packages
// and the publisher's checks all unpack through here.
//
// Nothing is written, linked or followed outside the destination. Entry names
// must be relative, without "..", and made of names the policy's rule accepts;
// an entry whose name repeats an earlier one fails, whatever the rule. Regular files
// and folders are created new (never through a link, never over something
// already there); symbolic links are made after every other entry, each one
// checked against the tree on disk: its target may climb with ".." only
// within the destination and may pass only through real folders, never
// through another link. Every result of the archive reader and of the disk
// that is not plainly OK (warnings included) fails the extraction.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kestrin::unpack {

enum class Format { TarZst, TarGz, Zip };

// The format named by the end of a file name (case matters): ".tar.zst",
// ".tar.gz", ".tgz" or ".zip"; nothing for any other name.
std::optional<Format> format_from_name(std::string_view file_name);

// Which names the components of an entry's name (and of a link's target) may
// be (platform/portable_names.h): what this system can store, for what is
// unpacked here; or portable, for a check that the archive unpacks the same
// on every system.
enum class NameRule { Local, Portable };

// What an archive may hold besides regular files and folders (devices, pipes
// and sockets are never unpacked), the names it may use, and how its files
// are written.
struct Policy {
    // Hard links to a regular file unpacked earlier from the same archive.
    bool hard_links = false;
    // Symbolic links whose target stays inside the destination. Never on
    // Windows: there a symbolic link entry fails the extraction whatever this
    // says ("entry '{name}' is a symbolic link, which Windows builds never
    // unpack").
    bool symbolic_links = false;
    // For a tree the caller flushes before relying on it (storage/durable_tree.h):
    // the system starts writing each file to the disk as it is written, so
    // that flush finds little left to wait for.
    bool write_back_early = false;
    NameRule names = NameRule::Local;
};

// Why an extraction failed. `disk_full` says the disk had no room for what
// the archive holds, so the caller can tell the player in their own words
// and name the folder; `message` keeps the stage and the entry.
struct ExtractError {
    std::string message;
    bool disk_full = false;
};
using ExtractStatus = std::expected<void, ExtractError>;

// Unpacks `archive` into `destination`, an existing folder (normally empty).
// Regular files with any execute bit in the archive become executable (where
// the system has permission bits); times and other permissions are not kept.
// On failure the destination may hold part of the archive; the caller clears it.
// Errors: "opening archive: …", "zstd decode: …", "untar: …" (a tar format,
// its decoding included), "opening zip: …" (the central directory), "unzip: …".
ExtractStatus extract(const std::filesystem::path& archive, Format format,
                      const std::filesystem::path& destination, const Policy& policy);

// The same with the format taken from the archive's file name; any other name
// fails with "unsupported archive format: {file name}" (after the file has been
// opened, so a missing file reads "opening archive: …" whatever its name).
ExtractStatus extract(const std::filesystem::path& archive,
                      const std::filesystem::path& destination, const Policy& policy);

}  // namespace kestrin::unpack
