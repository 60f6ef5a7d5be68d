#include "config/toml_codec.h"

#include <toml++/toml.h>

#include <sstream>
#include <string>

#include "config/toml_reader.h"
#include "platform/unicode.h"

namespace kestrin::config::detail {
namespace {

// Every named key of session.toml, table by table, in the declared order.
// `File` is SessionFile or const SessionFile.
template <class File, class Visit>
void for_each_session_field(File& file, Visit&& visit) {
    visit("session", "remembered_username", file.session.remembered_username);
    visit("endpoints", "sync_url", file.endpoints.sync_url);
    visit("endpoints", "releases_host", file.endpoints.releases_host);
    visit("game", "server_url", file.game.server_url);
    visit("game", "auth_url", file.game.auth_url);
    visit("game", "database_name", file.game.database_name);
    visit("settings", "download_dir", file.settings.download_dir);
    visit("settings", "language", file.settings.language);
}

template <class File, class Visit>
void for_each_client_field(File& file, Visit&& visit) {
    visit("version", file.version);
    visit("executable", file.executable);
}

// Copies `key` of `table` into `out`. A missing key leaves `out` empty; a
// value of another type than string fails.
bool read_string(const TomlNode& table, std::string_view key, std::string& out) {
    const TomlNode* node = table.find(key);
    if (node == nullptr) return true;
    if (!node->is_string()) return false;
    out = node->text();
    return true;
}

// Only basic "..." strings with escapes: this writer's literal and multi-line
// forms do not always read back (a line break inside '...', a leading line
// break dropped from a multi-line string), and a value must read back as saved.
constexpr auto kFormatFlags = toml::toml_formatter::default_flags &
                              ~toml::format_flags::allow_literal_strings &
                              ~toml::format_flags::allow_multi_line_strings;

// One `key = "value"` line, quoted and escaped by the TOML writer.
std::string format_key_value(std::string_view key, const std::string& value) {
    toml::table line;
    line.insert(key, value);
    std::ostringstream out;
    out << toml::toml_formatter(line, kFormatFlags);
    return out.str();
}

// Fails for values no TOML document can hold; the writer would silently alter them.
Status check_storable(std::string_view key, const std::string& value) {
    if (!platform::is_valid_utf8(value)) {
        return fail("formatting " + std::string(key) + ": the value is not valid UTF-8");
    }
    return {};
}

template <class Record, class Format, class Parse>
Expected<std::string> format_checked(const Record& record, Format&& format, Parse&& parse) {
    std::string text;
    try {
        auto formatted = format(record);
        if (!formatted) return formatted;
        text = std::move(*formatted);
    } catch (...) {
        return fail("formatting TOML: the writer failed");
    }
    // The record must survive a round trip; anything else would save other values.
    const auto back = parse(text);
    if (!back || !(*back == record))
        return fail("formatting TOML: the document does not read back");
    return text;
}

}  // namespace

std::optional<SessionFile> parse_session_document(std::string_view text) {
    const auto document = read_toml(text);
    if (!document) return std::nullopt;
    SessionFile file;
    bool readable = true;
    for_each_session_field(
        file, [&](std::string_view table_name, std::string_view key, std::string& out) {
            if (!readable) return;
            const TomlNode* table = document->find(table_name);
            if (table == nullptr) return;
            if (!table->is_table()) {
                readable = false;
                return;
            }
            readable = read_string(*table, key, out);
        });
    if (!readable) return std::nullopt;
    return file;
}

std::optional<ClientFile> parse_client_document(std::string_view text) {
    const auto document = read_toml(text);
    if (!document) return std::nullopt;
    ClientFile file;
    bool readable = true;
    for_each_client_field(file, [&](std::string_view key, std::string& out) {
        if (readable) readable = read_string(*document, key, out);
    });
    if (!readable) return std::nullopt;
    return file;
}

Expected<std::string> format_session_document(const SessionFile& file) {
    const auto format = [](const SessionFile& record) -> Expected<std::string> {
        std::string text;
        std::string_view current_table;
        Status status;
        for_each_session_field(record, [&](std::string_view table_name, std::string_view key,
                                           const std::string& value) {
            if (!status) return;
            status = check_storable(key, value);
            if (table_name != current_table) {
                if (!text.empty()) text += '\n';
                text += "[" + std::string(table_name) + "]\n";
                current_table = table_name;
            }
            text += format_key_value(key, value) + '\n';
        });
        if (!status) return fail(status.error());
        return text;
    };
    return format_checked(file, format, parse_session_document);
}

Expected<std::string> format_client_document(const ClientFile& file) {
    const auto format = [](const ClientFile& record) -> Expected<std::string> {
        std::string text;
        Status status;
        for_each_client_field(record, [&](std::string_view key, const std::string& value) {
            if (!status) return;
            status = check_storable(key, value);
            text += format_key_value(key, value) + '\n';
        });
        if (!status) return fail(status.error());
        return text;
    };
    return format_checked(file, format, parse_client_document);
}

}  // namespace kestrin::config::detail
