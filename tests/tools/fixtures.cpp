/*
 * Packs test files into a .tar.gz by staging them in a folder beside the archive and running the
 * system's tar there.
 */
#include "fixtures.h"

#include <stdexcept>

#include "child_process.h"
#include "test_support.h"

namespace kestrin::testing {

void make_tar_gz(const std::filesystem::path& archive,
                 const std::map<std::string, std::string>& files) {
    const std::filesystem::path staging = archive.string() + ".content";
    std::filesystem::create_directories(staging);
    std::vector<std::string> args = {"-czf", archive.string(), "-C", staging.string()};
    for (const auto& [path, content] : files) {
        std::filesystem::create_directories((staging / path).parent_path());
        write_text(staging / path, content);
        // Naming each path keeps files left in staging by an earlier call for the same archive out
        // of this one.
        args.push_back(path);
    }
    const auto packed = run_program("/bin/tar", args);
    if (packed.exit_code != 0) throw std::runtime_error("tar failed: " + packed.output);
}

}  // namespace kestrin::testing
