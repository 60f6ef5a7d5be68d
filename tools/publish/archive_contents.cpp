/*
 * Tries out a client archive by unpacking it with the launcher's extraction code. One function
 * unpacks into a given folder; the other does so in a scratch folder and then looks there for a
 * named file.
 */
#include "archive_contents.h"

#include <system_error>

#include "platform/paths.h"
#include "scratch_folder.h"
#include "sync/extract.h"

namespace kestrin::tools {
namespace fs = std::filesystem;

Status unpack_as_players_would(const fs::path& archive, const fs::path& folder) {
    // Portable names: the archive must unpack on every player's system, not only here.
    if (auto unpacked = sync::extract_archive(archive, folder, sync::Unpacking::Scratch,
                                              unpack::NameRule::Portable);
        !unpacked) {
        return fail(std::move(unpacked.error().message));
    }
    return {};
}

Status check_archive_has_file(const fs::path& archive, const std::string& relative_path) {
    ScratchFolder scratch;
    if (scratch.path().empty()) return fail("cannot be checked: " + scratch.error());
    if (auto unpacked = unpack_as_players_would(archive, scratch.path()); !unpacked) {
        return fail("cannot be unpacked by the launcher: " + unpacked.error());
    }
    std::error_code ec;
    // symlink_status does not follow links, so a link counts even when its target is absent. A
    // folder of that name does not count, and a missing entry is refused.
    const auto status =
        fs::symlink_status(scratch.path() / platform::path_from_utf8(relative_path), ec);
    if (ec || !(fs::is_regular_file(status) || fs::is_symlink(status))) {
        return fail("has no file '" + relative_path + "'");
    }
    return {};
}

}  // namespace kestrin::tools
