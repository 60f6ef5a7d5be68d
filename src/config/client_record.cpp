#include "config/client_record.h"

#include "config/download_root.h"
#include "config/toml_codec.h"
#include "platform/paths.h"
#include "storage/durable_write.h"
#include "storage/reading.h"

namespace kestrin::config {

std::optional<ClientFile> read_client(const std::filesystem::path& client_folder) {
    const auto bytes = storage::read_file(client_folder / CLIENT_RECORD_FILE);
    if (!bytes) return std::nullopt;
    return detail::parse_client_document(*bytes);
}

std::optional<std::string> read_client_version(const std::filesystem::path& client_folder) {
    auto record = read_client(client_folder);
    if (!record || record->version.empty()) return std::nullopt;
    return std::move(record->version);
}

std::optional<std::filesystem::path> client_executable(const std::filesystem::path& client_folder) {
    const auto record = read_client(client_folder);
    if (!record || record->executable.empty()) return std::nullopt;
    // An absolute executable replaces the folder, by the platform's joining rule.
    return platform::join_path(client_folder, platform::path_from_utf8(record->executable));
}

Status write_client(const std::filesystem::path& client_folder, const std::string& version,
                    const std::string& executable) {
    std::filesystem::path folder = client_folder;
    // "/games/client/" would be looked at through a link at "client"; drop the separator.
    while (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
    const auto record = folder / CLIENT_RECORD_FILE;
    const auto failed = [&](const std::string& problem) {
        return fail("writing " + platform::path_display(record) + ": " + problem);
    };
    std::error_code ec;
    // An empty folder is the working folder, which exists.
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    if (ec) return failed(system_error_text(ec));
    // The record goes into the folder itself, never through a link there:
    // the client folder holds whatever the game's archive unpacked.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(folder, ec))) {
        return failed("the client folder is a symbolic link");
    }
    const auto document = detail::format_client_document({version, executable});
    if (!document) return failed(document.error());
    // Renamed over client.toml: a link under that name is replaced, not followed.
    if (auto written = storage::write_file_atomically(record, *document); !written) {
        return failed(system_error_text(written.error()));
    }
    return {};
}

}  // namespace kestrin::config
