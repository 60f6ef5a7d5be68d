#include "renderer_choice.h"

#include <QQuickWindow>
#include <QSGRendererInterface>

#include "platform/graphics.h"

namespace kestrin::shell {

// Either variable counts even when set to an empty value; only without both is the GPU looked for.
void choose_renderer() {
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") ||
        qEnvironmentVariableIsSet("QSG_RHI_BACKEND")) {
        return;
    }
    if (!platform::has_gpu_device()) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

}  // namespace kestrin::shell
