#include "config/settings_writers.h"

#include <filesystem>
#include <system_error>

#include "config/session_file.h"
#include "platform/paths.h"
#include "platform/unicode.h"
#include "storage/writable_folder.h"

namespace kestrin::config {
namespace {

constexpr std::string_view kEmptyPath = "La ruta no puede estar vacía";
constexpr std::string_view kRelativePath = "La ruta debe ser absoluta";
constexpr std::string_view kCannotCreate = "No se pudo crear la carpeta: ";
constexpr std::string_view kCannotWrite = "No se puede escribir en la carpeta: ";

Status cannot_create(const std::error_code& error) {
    return fail(std::string(kCannotCreate) + system_error_text(error));
}

}  // namespace

Status write_download_dir(std::string_view value) {
    const std::string trimmed = platform::trim_whitespace(value);
    if (trimmed.empty()) return fail(std::string(kEmptyPath));

    const auto folder = platform::path_from_utf8(trimmed);
    if (!platform::is_absolute_path(folder)) return fail(std::string(kRelativePath));

    // Text that is not UTF-8 could neither be saved nor shown back as entered.
    if (!platform::is_valid_utf8(trimmed)) {
        return cannot_create(std::make_error_code(std::errc::illegal_byte_sequence));
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return cannot_create(error);
    // A folder the sync could not fill is refused now, while the player is here.
    if (auto writable = storage::ensure_writable_folder(folder); !writable) {
        return fail(std::string(kCannotWrite) + system_error_text(writable.error()));
    }

    // Without a configuration path the folder is created but nothing is saved.
    save_session_file([&](SessionFile& file) { file.settings.download_dir = trimmed; });
    return {};
}

void write_language(const std::string& code) {
    save_session_file([&](SessionFile& file) { file.settings.language = code; });
}

}  // namespace kestrin::config
