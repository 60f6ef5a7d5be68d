#include "ui_harness.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QVariant>

namespace kestrin::testing {

namespace {

std::unique_ptr<QGuiApplication>& gui_app() {
    static std::unique_ptr<QGuiApplication> app;
    return app;
}

// The application goes when the tests are over, before the process's exit
// handlers tear down the toolkit's own globals that it still refers to.
class GuiAppEnvironment : public ::testing::Environment {
  public:
    void TearDown() override { gui_app().reset(); }
};

[[maybe_unused]] ::testing::Environment* const gui_app_environment =
    ::testing::AddGlobalTestEnvironment(new GuiAppEnvironment);  // gtest owns it

// Warnings the window's own QML printed (binding loops, type errors, ...).
QStringList& qml_warnings() {
    static QStringList warnings;
    return warnings;
}

QtMessageHandler previous_handler = nullptr;

void record_qml_warnings(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    const QString where = QString::fromUtf8(context.file ? context.file : "");
    if (type != QtDebugMsg && type != QtInfoMsg &&
        (where.startsWith(QLatin1String("qrc:/Kestrin/")) ||
         text.contains(QLatin1String("qrc:/Kestrin/")))) {
        qml_warnings() << text;
    }
    if (previous_handler != nullptr) previous_handler(type, context, text);
}

// The offscreen platform's one screen, from KESTRIN_TEST_SCREEN
// ("{width}x{height}@{scale}", physical pixels) or a roomy 1920×1080 at 1.
void configure_offscreen_screen() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && platform != "offscreen") return;
    int width = 1920;
    int height = 1080;
    double scale = 1.0;
    const QString wanted = qEnvironmentVariable("KESTRIN_TEST_SCREEN");
    if (!wanted.isEmpty()) {
        const QStringList size_and_scale = wanted.split('@');
        const QStringList size = size_and_scale.value(0).split('x');
        width = size.value(0).toInt();
        height = size.value(1).toInt();
        scale = size_and_scale.value(1, QStringLiteral("1")).toDouble();
    }
    // Qt splits the platform's parameters at ':', so no drive letter may reach
    // it: the file is kept in the current folder and named relative to it (a
    // Windows temporary folder is on C:, the tests run on another drive).
    static QTemporaryDir dir(QDir::current().filePath(QStringLiteral("offscreen-screen-XXXXXX")));
    const QString path =
        QDir::current().relativeFilePath(dir.filePath(QStringLiteral("screens.json")));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(QStringLiteral(R"({"screens": [{"name": "test", "x": 0, "y": 0, )"
                              R"("width": %1, "height": %2, "logicalDpi": 96}]})")
                   .arg(width)
                   .arg(height)
                   .toUtf8());
    file.close();
    // The scale factor a display setting of 125 %, 150 %, ... gives.
    if (scale != 1.0) qputenv("QT_SCALE_FACTOR", QByteArray::number(scale));
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + path).toUtf8());
}

}  // namespace

void ensure_gui_app() {
    if (QGuiApplication::instance() != nullptr) return;
    configure_offscreen_screen();
    // The offscreen platform has no GPU; the software renderer draws the same scene.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    static int argc = 1;
    static char name[] = "kestrin-ui-test";
    static char* argv[] = {name, nullptr};
    gui_app() = std::make_unique<QGuiApplication>(argc, argv);
    previous_handler = qInstallMessageHandler(record_qml_warnings);
}

bool wait_until(const std::function<bool()>& done, int bound_ms) {
    QDeadlineTimer deadline(bound_ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QTest::qWait(5);
    }
    return true;
}

void process_events(int ms) {
    QTest::qWait(ms);
}

QQuickItem* find_item(QQuickItem* root, const QString& name) {
    if (root == nullptr) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems()) {
        if (auto* found = find_item(child, name)) return found;
    }
    return nullptr;
}

namespace {

QPointF scene_center(QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
}

}  // namespace

void click_item(QQuickWindow& window, QQuickItem* item, Qt::MouseButton button) {
    if (item == nullptr) return;
    QTest::mouseClick(&window, button, Qt::NoModifier, scene_center(item).toPoint());
    process_events(0);
}

void type_text(QQuickWindow& window, const QString& text) {
    // One key press and release per character, as a keyboard would send them.
    for (const QChar c : text) {
        QTest::sendKeyEvent(QTest::Click, &window, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    process_events(0);
}

void press_key(QQuickWindow& window, Qt::Key key) {
    QTest::keyClick(&window, key);
    process_events(0);
}

void focus_input(QQuickWindow& window, const QString& box_name) {
    QQuickItem* box = find_item(window.contentItem(), box_name);
    if (box == nullptr) return;
    click_item(window, find_item(box, QStringLiteral("input")));
}

WindowHarness::WindowHarness() {
    ensure_gui_app();
    auto created = shell::AppWindow::create();
    if (!created) {
        ADD_FAILURE() << created.error();
        return;
    }
    window_ = std::move(*created);
    EXPECT_TRUE(window_->show().has_value());
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window_->quick_window()));
}

WindowHarness::~WindowHarness() {
    EXPECT_TRUE(qml_warnings().isEmpty()) << qml_warnings().join('\n').toStdString();
    qml_warnings().clear();
}

QQuickWindow& WindowHarness::quick() const {
    return window_->quick_window();
}

QQuickItem* WindowHarness::try_item(const QString& name) const {
    return find_item(quick().contentItem(), name);
}

QQuickItem* WindowHarness::item(const QString& name) const {
    QQuickItem* found = try_item(name);
    EXPECT_NE(found, nullptr) << "no item named " << name.toStdString();
    return found;
}

QPointF WindowHarness::center_of(QQuickItem* item) const {
    return scene_center(item);
}

void WindowHarness::click(QQuickItem* item, Qt::MouseButton button) {
    click_item(quick(), item, button);
}

void WindowHarness::click_at(QPointF scene_point) {
    QTest::mouseClick(&quick(), Qt::LeftButton, Qt::NoModifier, scene_point.toPoint());
    process_events(0);
}

void WindowHarness::hover(QQuickItem* item) {
    if (item == nullptr) return;
    // Qt Test remembers the last pointer position across windows; arriving
    // from elsewhere makes sure the item sees the pointer enter.
    hover_away();
    QTest::mouseMove(&quick(), center_of(item).toPoint());
    process_events(0);
}

void WindowHarness::hover_away() {
    // A point of the brand panel, where nothing reacts to the pointer.
    QTest::mouseMove(&quick(), QPoint(quick().width() - 20, quick().height() - 20));
    process_events(0);
}

void WindowHarness::type(const QString& text) {
    type_text(quick(), text);
}

void WindowHarness::press_key(Qt::Key key) {
    testing::press_key(quick(), key);
}

void WindowHarness::focus_input(const QString& box_name) {
    if (item(box_name) != nullptr) testing::focus_input(quick(), box_name);
}

QString WindowHarness::input_text(const QString& box_name) const {
    QQuickItem* box = item(box_name);
    if (box == nullptr) return {};
    return find_item(box, QStringLiteral("input"))->property("text").toString();
}

QString WindowHarness::text_of(const QString& name) const {
    QQuickItem* found = item(name);
    return found ? found->property("text").toString() : QString();
}

QColor WindowHarness::color_of(const QString& name) const {
    QQuickItem* found = item(name);
    return found ? found->property("color").value<QColor>() : QColor();
}

bool WindowHarness::visible(const QString& name) const {
    QQuickItem* found = try_item(name);
    return found != nullptr && found->isVisible();
}

QImage WindowHarness::grab() {
    process_events(0);
    return quick().grabWindow();
}

}  // namespace kestrin::testing
