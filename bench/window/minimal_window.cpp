// The reference: the smallest Qt Quick window built the way the launcher's
// is (QML compiled into a static module, loaded from the program's
// resources), with one rectangle and one text.

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include "first_frame.h"

int main(int argc, char** argv) {
    const QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/Bench/Minimal/Main.qml")));
    const auto roots = engine.rootObjects();
    auto* window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
    if (window == nullptr) return 1;
    kestrin::bench::report_first_frame_and_idle_memory(*window);
    window->show();
    return QGuiApplication::exec();
}
