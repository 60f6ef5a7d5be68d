#include "launcher_version.h"

#include "platform/process.h"
#include "project_version.h"
#include "update/installation.h"

namespace kestrin::shell {

std::string running_launcher_version() {
    if (const auto program = platform::current_executable()) {
        if (const auto installation = update::find_installation(*program)) {
            return installation->package.version;
        }
    }
    return std::string(PROJECT_VERSION);
}

}  // namespace kestrin::shell
