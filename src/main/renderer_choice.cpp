#include "renderer_choice.h"

#include <QQuickWindow>
#include <QSGRendererInterface>
#include <filesystem>
#include <system_error>

namespace kestrin::shell {
namespace {

// A DRM render node is what every Linux GPU driver offers to Mesa.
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

}  // namespace

void choose_renderer() {
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") ||
        qEnvironmentVariableIsSet("QSG_RHI_BACKEND")) {
        return;
    }
    if (!has_gpu_device()) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

}  // namespace kestrin::shell
