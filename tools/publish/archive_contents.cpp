#include "archive_contents.h"

#include <atomic>
#include <system_error>

#include "platform/paths.h"
#include "platform/process.h"
#include "sync/extract.h"

namespace kestrin::tools {
namespace {

namespace fs = std::filesystem;

// An empty folder of our own under the system's temporary folder, removed with
// everything in it.
class ScratchFolder {
  public:
    ScratchFolder() {
        static std::atomic<unsigned> counter{0};
        std::error_code ec;
        const fs::path base = fs::temp_directory_path(ec);
        if (ec) {
            error_ = "no temporary folder: " + system_error_text(ec);
            return;
        }
        const std::string owner = std::to_string(platform::current_process_id());
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const fs::path candidate =
                base / ("kestrin-publish-check-" + owner + "-" + std::to_string(counter++));
            if (fs::create_directory(candidate, ec)) path_ = candidate;
        }
        if (path_.empty()) error_ = "no temporary folder: " + system_error_text(ec);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const fs::path& path() const { return path_; }
    const std::string& error() const { return error_; }

  private:
    fs::path path_;
    std::string error_;
};

}  // namespace

Status check_archive_has_file(const fs::path& archive, const std::string& relative_path) {
    ScratchFolder scratch;
    if (scratch.path().empty()) return fail("cannot be checked: " + scratch.error());
    // Portable names: the archive must unpack on every player's system, not only here.
    if (auto unpacked = sync::extract_archive(archive, scratch.path(), unpack::NameRule::Portable);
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
