// The launcher's window started the way the launcher starts it (renderer
// choice, window facade, placement), without the workers: what the player
// waits for before the first frame, and what the window costs while idle.

#include <QGuiApplication>
#include <cstdio>

#include "app_window.h"
#include "first_frame.h"
#include "renderer_choice.h"

int main(int argc, char** argv) {
    kestrin::shell::choose_renderer();
    const QGuiApplication app(argc, argv);
    auto window = kestrin::shell::AppWindow::create();
    if (!window) {
        std::fprintf(stderr, "%s\n", window.error().c_str());
        return 1;
    }
    kestrin::bench::report_first_frame_and_idle_memory((*window)->quick_window());
    if (!(*window)->show()) return 1;
    return QGuiApplication::exec();
}
