// The demo's game client: shows the command line the launcher started it
// with, in a small window when there is a display, else on standard output.
// The session token is a secret, so only its first characters are shown.

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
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

// The lines, drawn as plain text: the game client needs only Qt Gui, which
// keeps the Windows Qt build small.
class ArgumentsWindow : public QRasterWindow {
  public:
    explicit ArgumentsWindow(QStringList lines) : lines_(std::move(lines)) {}

  protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), Qt::white);
        painter.setPen(Qt::black);
        const QFontMetrics metrics(painter.font());
        int y = kMargin + metrics.ascent();
        for (const auto& line : lines_) {
            painter.drawText(kMargin, y, line);
            y += metrics.lineSpacing();
        }
    }

  private:
    static constexpr int kMargin = 16;
    QStringList lines_;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> lines;
    for (int i = 1; i < argc; ++i) lines.push_back(masked(argv[i]));

    std::printf("Kestrin Online (juego de ejemplo) iniciado con %d argumentos:\n", argc - 1);
    for (const auto& line : lines) std::printf("  %s\n", line.c_str());
    std::fflush(stdout);
    if (!has_display()) return 0;

    QGuiApplication app(argc, argv);
    QStringList shown{QStringLiteral("El launcher ha iniciado el juego con estos argumentos:"),
                      QString()};
    for (const auto& line : lines) shown << QStringLiteral("  ") + QString::fromStdString(line);
    ArgumentsWindow window(shown);
    window.setTitle(QStringLiteral("Kestrin Online — juego de ejemplo"));
    window.resize(640, 320);
    window.show();
    return QGuiApplication::exec();
}
