/*
 * Makes a uniquely named folder for one object and removes it with that object. The name joins the
 * process id and a counter shared by the process, so objects on different threads try different
 * names.
 */
#include "scratch_folder.h"

#include <atomic>
#include <system_error>

#include "platform/error.h"
#include "platform/process.h"

namespace kestrin::tools {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder() {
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
        // An existing folder makes create_directory return false, so the loop goes on to the next
        // number, up to 100 tries.
        if (fs::create_directory(candidate, ec)) path_ = candidate;
    }
    if (path_.empty()) error_ = "no temporary folder: " + system_error_text(ec);
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
}

}  // namespace kestrin::tools
