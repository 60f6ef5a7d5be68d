/*
 * Takes the version from the installation around the program, falling back to the built-in
 * PROJECT_VERSION when no installation is found or the running program's own path is unknown.
 */
#include "launcher_version.h"

#include "platform/process.h"
#include "project_version.h"
#include "update/installation.h"

namespace kestrin::shell {

std::string launcher_version_for(const std::filesystem::path& program) {
    if (const auto installation = update::find_installation(program)) {
        return installation->package.version;
    }
    return std::string(PROJECT_VERSION);
}

std::string running_launcher_version() {
    const auto program = platform::current_executable();
    return program ? launcher_version_for(*program) : std::string(PROJECT_VERSION);
}

}  // namespace kestrin::shell
