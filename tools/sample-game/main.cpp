// The demo's game client: shows the command line the launcher started it
// with, in a small window when there is a display, else on standard output.
// The session token is a secret, so only its first characters are shown.

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::string_view kTokenPrefix = "--session-token=";

std::string masked(const std::string& argument) {
    if (!argument.starts_with(kTokenPrefix)) return argument;
    const std::string token = argument.substr(kTokenPrefix.size());
    const std::string shown = token.substr(0, 6);
    return std::string(kTokenPrefix) + shown + (token.size() > shown.size() ? "…" : "") + " (" +
           std::to_string(token.size()) + " caracteres)";
}

bool has_display() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform &&
        (std::strcmp(platform, "offscreen") == 0 || std::strcmp(platform, "minimal") == 0)) {
        return false;
    }
    if (platform && *platform) return true;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> lines;
    for (int i = 1; i < argc; ++i) lines.push_back(masked(argv[i]));

    std::printf("Kestrin Online (juego de ejemplo) iniciado con %d argumentos:\n", argc - 1);
    for (const auto& line : lines) std::printf("  %s\n", line.c_str());
    std::fflush(stdout);
    if (!has_display()) return 0;

    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Kestrin Online — juego de ejemplo"));
    auto* layout = new QVBoxLayout(&window);  // owned by the window, as Qt widgets are
    auto* title =
        new QLabel(QStringLiteral("El launcher ha iniciado el juego con estos argumentos:"));
    auto* list = new QPlainTextEdit;
    list->setReadOnly(true);
    list->setFont(QFont(QStringLiteral("DejaVu Sans Mono")));
    for (const auto& line : lines) list->appendPlainText(QString::fromStdString(line));
    layout->addWidget(title);
    layout->addWidget(list);
    window.resize(640, 320);
    window.show();
    return QApplication::exec();
}
