/*
 * Resolves where a save really lands and hands the bytes to the atomic writer, turning a failure
 * into a message that names the resolved path. Creating parent folders is a separate step that has
 * to come before the save.
 */
#include "config/saving.h"

#include <system_error>

#include "platform/error.h"
#include "platform/paths.h"
#include "storage/durable_write.h"

namespace kestrin::config::detail {
namespace {

std::filesystem::path link_target(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(file, ec))) return file;
    auto target = std::filesystem::weakly_canonical(file, ec);
    // A link that cannot be resolved falls back to its own path.
    return ec ? file : target;
}

}  // namespace

void create_parent_folders(const std::filesystem::path& file) {
    const auto parent = file.parent_path();
    // A bare file name has no parent to create.
    if (parent.empty()) return;
    std::error_code ignored;
    std::filesystem::create_directories(parent, ignored);
}

Status save_file(const std::filesystem::path& file, std::string_view bytes) {
    const auto target = link_target(file);
    if (auto saved = storage::write_file_atomically(target, bytes); !saved) {
        return fail("saving " + platform::path_display(target) + ": " +
                    system_error_text(saved.error()));
    }
    return {};
}

}  // namespace kestrin::config::detail
