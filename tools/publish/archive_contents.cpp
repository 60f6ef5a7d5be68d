#include "archive_contents.h"

#include <system_error>

#include "platform/paths.h"
#include "scratch_folder.h"
#include "sync/extract.h"

namespace kestrin::tools {
namespace fs = std::filesystem;

Status check_archive_has_file(const fs::path& archive, const std::string& relative_path) {
    ScratchFolder scratch;
    if (scratch.path().empty()) return fail("cannot be checked: " + scratch.error());
    // Portable names: the archive must unpack on every player's system, not only here.
    if (auto unpacked = sync::extract_archive(archive, scratch.path(), sync::Unpacking::Scratch,
                                              unpack::NameRule::Portable);
        !unpacked) {
        return fail("cannot be unpacked by the launcher: " + unpacked.error().message);
    }
    std::error_code ec;
    const auto status =
        fs::symlink_status(scratch.path() / platform::path_from_utf8(relative_path), ec);
    if (ec || !(fs::is_regular_file(status) || fs::is_symlink(status))) {
        return fail("has no file '" + relative_path + "'");
    }
    return {};
}

}  // namespace kestrin::tools
