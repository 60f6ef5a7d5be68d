#pragma once
// The layout of an installation that the update framework manages:
//
//   {root}/{program}                    the entry program (src/entry), which shortcuts start
//   {root}/current/                     the installed launcher and its files
//   {root}/current/kestrin-package.json package descriptor: application id, version, channel
//   {root}/packages/                    downloads, unpacked updates and the update helper
//   {root}/previous/                    the replaced version, only while an update is swapped in
//   {root}/staging-id                   this installation's staging id, kept across updates
//   {root}/swap.lock                    held while the version folders are renamed (swap.h)
//   {root}/entry.log                    the entry program's last note about a repair
//
// The launcher runs as {root}/current/{program}, started by the entry program
// or directly. An update replaces the whole current folder and never the
// entry program.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/target.h"

namespace kestrin::update {

inline constexpr std::string_view CURRENT_FOLDER = "current";
inline constexpr std::string_view PACKAGES_FOLDER = "packages";
inline constexpr std::string_view PREVIOUS_FOLDER = "previous";
inline constexpr std::string_view STAGING_ID_FILE = "staging-id";
inline constexpr std::string_view DESCRIPTOR_FILE = "kestrin-package.json";

// This build's segment of the update feed's location, {releases_host}/launcher/{name},
// and the channel of a package that names none.
inline constexpr std::string_view UPDATE_FEED_PLATFORM = platform::IS_WINDOWS ? "win" : "linux";

struct PackageDescriptor {
    std::string id;       // letters, digits, '.', '_', '-'
    std::string version;  // a semantic version
    std::string channel;  // letters, digits, '.', '_', '-'; may be empty
};

// An id or channel name: letters, digits, '.', '_' and '-' only (it ends up in
// file names and URLs).
bool is_plain_name(std::string_view text);

Status validate_descriptor(const PackageDescriptor& descriptor);
std::string serialize_descriptor(const PackageDescriptor& descriptor);
Expected<PackageDescriptor> parse_descriptor(std::string_view json);
// Reads and validates {app_folder}/kestrin-package.json.
Expected<PackageDescriptor> read_descriptor(const std::filesystem::path& app_folder);

struct Installation {
    std::filesystem::path root;
    PackageDescriptor package;

    std::filesystem::path current_folder() const { return root / CURRENT_FOLDER; }
    std::filesystem::path packages_folder() const { return root / PACKAGES_FOLDER; }
    // The package's channel, or the platform's name when the package names none.
    std::string channel() const;
};

// The installation whose current folder holds `program`; fails for a program
// run from anywhere else.
Expected<Installation> find_installation(const std::filesystem::path& program);

// The installation's staging id, created and saved on first use. When it
// cannot be saved, a fresh one serves for this start.
std::string staging_id(const std::filesystem::path& root);

// A random name part for temporary files and folders.
std::string random_token();

}  // namespace kestrin::update
