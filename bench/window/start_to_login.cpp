// The launcher started the way a player starts it, up to its login page:
// prints "login_page" once the window shows it, then ends at once. The
// start-to-login benchmark (bench/run-start-bench) times the process up to
// that line.
//
// KESTRIN_BENCH_PACK_CHECK=serial makes the start's sync hash every pack on
// one thread, as every start did before the record of verified packs, so
// that both can be timed on the same install with the same program.

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "launcher_app.h"
#include "page.h"

namespace {

void watch_for_the_login_page() {
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [] {
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (window->property("page").toInt() == kestrin::Page::Login) {
                std::puts("login_page");
                std::fflush(stdout);
                std::_Exit(0);
            }
        }
    });
    timer->start(2);
}
Q_COREAPP_STARTUP_FUNCTION(watch_for_the_login_page)

}  // namespace

int main(int argc, char** argv) {
    kestrin::shell::PackCheck check;
    const char* mode = std::getenv("KESTRIN_BENCH_PACK_CHECK");
    if (mode != nullptr && std::string_view(mode) == "serial") {
        check = {.every_pack = true, .threads = 1};
    }
    return kestrin::shell::run_launcher(argc, argv, check);
}
