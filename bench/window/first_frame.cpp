/*
 * Waits for the window's first swapped frame, then starts a one-shot timer whose callback reads
 * the process's memory from /proc and ends the event loop.
 */
#include "first_frame.h"

#include <QFile>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTimer>
#include <cstdio>

namespace kestrin::bench {
namespace {

long resident_kib() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // "VmRSS:   5120 kB" is cut to "5120 kB" and gives 5120.
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

}  // namespace

void report_first_frame_and_idle_memory(QQuickWindow& window, int idle_ms) {
    // The handler needs its own connection to disconnect itself, but connect() returns that only
    // after the lambda is built, so both share this holder.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection =
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [connection, idle_ms] {
            QObject::disconnect(*connection);
            std::fputs("first_frame\n", stdout);
            std::fflush(stdout);
            QTimer::singleShot(idle_ms, [] {
                std::printf("idle_rss_kib %ld\n", resident_kib());
                std::fflush(stdout);
                QGuiApplication::quit();
            });
        });
}

}  // namespace kestrin::bench
