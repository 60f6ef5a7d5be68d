/*
 * Looks for a renderD entry in /dev/dri on Linux, answering no when that folder cannot be opened;
 * elsewhere it answers yes.
 */
#include "platform/graphics.h"

#include <filesystem>
#include <system_error>

namespace kestrin::platform {

bool has_gpu_device() {
#if defined(__linux__)
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        if (entry.path().filename().string().starts_with("renderD")) return true;
    }
    return false;
#else
    return true;
#endif
}

}  // namespace kestrin::platform
