#pragma once
// The layout of the download root, the folder that holds what the launcher
// downloads for the player:
//
//   {root}/data/                  the data packs, named as on the content host
//                                 ({sync_url}/data/{name}; the publisher writes
//                                 the same data/ folder)
//   {root}/data/manifest.pb       the last manifest synced, in its wire encoding
//   {root}/data/version.txt       that manifest's content version
//   {root}/data/verified-packs.txt  what the file system said of each pack
//                                 last found intact (sync/verified_packs.h)
//   {root}/data/{name}.download   a pack being downloaded
//   {root}/data/{name}.download.resume  what that download was started for
//   {root}/signatures/            the highest signature sequence numbers accepted
//   {root}/logs/launcher.log      what the launcher did, for support; the older
//                                 lines in launcher.1.log, launcher.2.log
//   {root}/client/                the game client, unless another folder is chosen
//
// The client folder, wherever it is, holds:
//
//   {client}/client.toml          which build is installed and its executable
//   {client}/.dunmere-client      the mark of a folder the launcher installed
//
// and while a client is being installed its parent holds:
//
//   {parent}/.dunmere-download-{archive}  the archive being downloaded (and
//                                         its .resume record)
//   {parent}/.dunmere-client-staging      the archive unpacked
//   {parent}/.dunmere-client-old          the replaced client, until the swap is done
//   {parent}/.dunmere-client-chunks       chunks fetched for a client patch, kept
//                                         until the patch is installed, so an
//                                         interrupted one goes on where it stopped
//
// Names that come from outside (packs, archives) are UTF-8 and must already
// have passed the name rule (platform/portable_names.h).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/paths.h"

namespace kestrin::config {

inline constexpr std::string_view DATA_FOLDER = "data";
inline constexpr std::string_view MANIFEST_FILE = "manifest.pb";
inline constexpr std::string_view CONTENT_VERSION_FILE = "version.txt";
inline constexpr std::string_view VERIFIED_PACKS_FILE = "verified-packs.txt";
inline constexpr std::string_view PARTIAL_PACK_SUFFIX = ".download";
inline constexpr std::string_view RESUME_RECORD_SUFFIX = ".resume";
inline constexpr std::string_view SIGNATURE_RECORDS_FOLDER = "signatures";
inline constexpr std::string_view LOGS_FOLDER = "logs";
inline constexpr std::string_view LAUNCHER_LOG_STEM = "launcher";
inline constexpr std::string_view LOG_SUFFIX = ".log";
inline constexpr std::string_view CLIENT_FOLDER = "client";
inline constexpr std::string_view CLIENT_RECORD_FILE = "client.toml";
inline constexpr std::string_view CLIENT_MARKER_FILE = ".dunmere-client";
inline constexpr std::string_view CLIENT_DOWNLOAD_PREFIX = ".dunmere-download-";
inline constexpr std::string_view CLIENT_STAGING_FOLDER = ".dunmere-client-staging";
inline constexpr std::string_view CLIENT_OLD_FOLDER = ".dunmere-client-old";
inline constexpr std::string_view CLIENT_CHUNKS_FILE = ".dunmere-client-chunks";

// {root}/data: the packs and the records of the last sync.
struct DataFolder {
    std::filesystem::path path;

    std::filesystem::path manifest() const { return path / MANIFEST_FILE; }
    std::filesystem::path content_version() const { return path / CONTENT_VERSION_FILE; }
    std::filesystem::path verified_packs() const { return path / VERIFIED_PACKS_FILE; }
    std::filesystem::path pack(std::string_view name) const {
        return path / platform::path_from_utf8(name);
    }
    std::filesystem::path partial_pack(std::string_view name) const {
        return path /
               platform::path_from_utf8(std::string(name) + std::string(PARTIAL_PACK_SUFFIX));
    }

    // The pack whose partial download or resume record `file_name` (a name in
    // this folder, UTF-8) would be; nothing for any other name.
    static std::optional<std::string> pack_of_partial(std::string_view file_name) {
        if (file_name.ends_with(RESUME_RECORD_SUFFIX)) {
            file_name.remove_suffix(RESUME_RECORD_SUFFIX.size());
        }
        if (!file_name.ends_with(PARTIAL_PACK_SUFFIX) ||
            file_name.size() == PARTIAL_PACK_SUFFIX.size()) {
            return std::nullopt;
        }
        file_name.remove_suffix(PARTIAL_PACK_SUFFIX.size());
        return std::string(file_name);
    }
};

// Beside a partial download (a pack's or the client archive's), the record of
// what it was started for.
inline std::filesystem::path resume_record(const std::filesystem::path& partial) {
    std::filesystem::path record = partial;
    record += RESUME_RECORD_SUFFIX;
    return record;
}

// The installed game client's folder and the install's working files beside it.
// `path` names the folder itself: without a trailing separator.
struct ClientFolder {
    std::filesystem::path path;

    std::filesystem::path record() const { return path / CLIENT_RECORD_FILE; }
    std::filesystem::path marker() const { return path / CLIENT_MARKER_FILE; }
    std::filesystem::path download(std::string_view archive_name) const {
        return path.parent_path() / platform::path_from_utf8(std::string(CLIENT_DOWNLOAD_PREFIX) +
                                                             std::string(archive_name));
    }
    std::filesystem::path staging() const { return path.parent_path() / CLIENT_STAGING_FOLDER; }
    std::filesystem::path old() const { return path.parent_path() / CLIENT_OLD_FOLDER; }
    std::filesystem::path fetched_chunks() const { return path.parent_path() / CLIENT_CHUNKS_FILE; }
};

// The launcher's log in `folder`: launcher.log, and the older ones as
// launcher.1.log and up (the download root's logs/ folder, or a fallback).
inline std::filesystem::path launcher_log_in(const std::filesystem::path& folder,
                                             int generation = 0) {
    std::string name(LAUNCHER_LOG_STEM);
    if (generation > 0) name += "." + std::to_string(generation);
    name += LOG_SUFFIX;
    return folder / name;
}

struct DownloadRoot {
    std::filesystem::path path;

    DataFolder data() const { return {path / DATA_FOLDER}; }
    std::filesystem::path signature_records() const { return path / SIGNATURE_RECORDS_FOLDER; }
    // The launcher's log: 0 is the file written now, 1 and up the older ones.
    std::filesystem::path launcher_log(int generation = 0) const;
    // The client's folder when no other is chosen.
    std::filesystem::path default_client() const { return path / CLIENT_FOLDER; }
};

inline std::filesystem::path DownloadRoot::launcher_log(int generation) const {
    return launcher_log_in(path / LOGS_FOLDER, generation);
}

}  // namespace kestrin::config
