#include "config/client_record.h"

#include "config/saving.h"
#include "config/settings.h"
#include "config/toml_codec.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace kestrin::config {
namespace {

constexpr std::string_view kRecordName = "client.toml";

}  // namespace

std::optional<ClientFile> read_client() {
    const auto folder = client_install_dir();
    if (!folder) return std::nullopt;
    const auto bytes = platform::read_file(*folder / kRecordName);
    if (!bytes) return std::nullopt;
    return detail::parse_client_document(*bytes);
}

std::optional<std::string> read_client_version() {
    auto record = read_client();
    if (!record || record->version.empty()) return std::nullopt;
    return std::move(record->version);
}

std::optional<std::filesystem::path> client_executable() {
    const auto record = read_client();
    if (!record || record->executable.empty()) return std::nullopt;
    const auto folder = client_install_dir();
    if (!folder) return std::nullopt;
    // An absolute executable replaces the folder, by the platform's joining rule.
    return platform::join_path(*folder, platform::path_from_utf8(record->executable));
}

void write_client(const std::string& version, const std::string& executable) {
    const auto folder = client_install_dir();
    if (!folder) return;
    std::error_code ignored;
    std::filesystem::create_directories(*folder, ignored);
    const auto document = detail::format_client_document({version, executable});
    if (!document) return;
    (void)detail::save_file(*folder / kRecordName, *document);
}

}  // namespace kestrin::config
