#include "app_window.h"

#include <QGuiApplication>
#include <QIcon>
#include <QObject>
#include <QQmlApplicationEngine>
#include <QQmlError>
#include <QQuickWindow>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <cmath>

namespace kestrin::shell {
namespace detail {

struct WindowHandlers {
    std::function<void()> window_drag_begin;
    std::function<void(float, float)> window_drag;
    std::function<void()> minimize_requested;
    std::function<void()> quit_requested;
    std::function<void()> sync_retry_requested;
    std::function<void(const std::string&, const std::string&)> login_requested;
    std::function<void(const std::string&)> settings_download_dir_changed;
    std::function<void(int)> settings_language_changed;
};

// Receives the QML signals and hands them to the registered handlers. A
// handler is copied before the call so that it may replace itself.
class WindowRelay : public QObject {
    Q_OBJECT

  public:
    explicit WindowRelay(const WindowHandlers& handlers) : handlers_(handlers) {}

  public slots:
    void window_drag_begin() { call(handlers_.window_drag_begin); }
    void window_drag(double dx, double dy) {
        call(handlers_.window_drag, static_cast<float>(dx), static_cast<float>(dy));
    }
    void minimize_requested() { call(handlers_.minimize_requested); }
    void quit_requested() { call(handlers_.quit_requested); }
    void sync_retry_requested() { call(handlers_.sync_retry_requested); }
    void login_requested(const QString& user, const QString& password) {
        call(handlers_.login_requested, user.toStdString(), password.toStdString());
    }
    void settings_download_dir_changed(const QString& path) {
        call(handlers_.settings_download_dir_changed, path.toStdString());
    }
    void settings_language_changed(int index) { call(handlers_.settings_language_changed, index); }

  private:
    template <class Handler, class... Args>
    static void call(const Handler& handler, Args&&... args) {
        if (!handler) return;
        const Handler copy = handler;
        copy(std::forward<Args>(args)...);
    }

    const WindowHandlers& handlers_;
};

}  // namespace detail

namespace {

const char* const kWindowUrl = "qrc:/Kestrin/Ui/AppWindow.qml";
const char* const kIconPath = ":/Kestrin/Ui/logo.png";

QString errors_text(const QList<QQmlError>& errors) {
    QStringList lines;
    for (const auto& error : errors) lines << error.toString();
    return lines.join(QStringLiteral("; "));
}

// Connects every callback of the window to the relay; fails when the QML does
// not declare one of them as expected.
Status connect_callbacks(QQuickWindow* window, detail::WindowRelay* relay) {
    struct Link {
        const char* signal;
        const char* slot;
    };
    const Link links[] = {
        {SIGNAL(window_drag_begin()), SLOT(window_drag_begin())},
        {SIGNAL(window_drag(double, double)), SLOT(window_drag(double, double))},
        {SIGNAL(minimize_requested()), SLOT(minimize_requested())},
        {SIGNAL(quit_requested()), SLOT(quit_requested())},
        {SIGNAL(sync_retry_requested()), SLOT(sync_retry_requested())},
        {SIGNAL(login_requested(QString, QString)), SLOT(login_requested(QString, QString))},
        {SIGNAL(settings_download_dir_changed(QString)),
         SLOT(settings_download_dir_changed(QString))},
        {SIGNAL(settings_language_changed(int)), SLOT(settings_language_changed(int))},
    };
    for (const auto& link : links) {
        if (!QObject::connect(window, link.signal, relay, link.slot)) {
            // SIGNAL() puts a code digit before the signature.
            return fail(std::string("creating the window: no callback ") + (link.signal + 1));
        }
    }
    return {};
}

}  // namespace

Expected<std::shared_ptr<AppWindow>> AppWindow::create() {
    if (QGuiApplication::instance() == nullptr) {
        return fail("creating the window: the GUI toolkit has not been started");
    }
    auto engine = std::make_unique<QQmlApplicationEngine>();
    QList<QQmlError> warnings;
    QObject::connect(engine.get(), &QQmlEngine::warnings,
                     [&warnings](const QList<QQmlError>& more) { warnings += more; });
    engine->load(QUrl(QString::fromLatin1(kWindowUrl)));
    QObject::disconnect(engine.get(), &QQmlEngine::warnings, nullptr, nullptr);

    const auto roots = engine->rootObjects();
    auto* window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
    if (window == nullptr) {
        const QString detail =
            warnings.isEmpty() ? QStringLiteral("no window in %1").arg(QLatin1String(kWindowUrl))
                               : errors_text(warnings);
        return fail("creating the window: " + detail.toStdString());
    }
    window->setIcon(QIcon(QString::fromLatin1(kIconPath)));
    std::shared_ptr<AppWindow> facade(new AppWindow(std::move(engine), window));
    if (auto connected = connect_callbacks(window, facade->relay_.get()); !connected) {
        return std::unexpected(connected.error());
    }
    return facade;
}

AppWindow::AppWindow(std::unique_ptr<QQmlApplicationEngine> engine, QQuickWindow* window)
    : engine_(std::move(engine)),
      window_(window),
      handlers_(std::make_unique<detail::WindowHandlers>()),
      relay_(std::make_unique<detail::WindowRelay>(*handlers_)),
      gui_thread_(std::this_thread::get_id()) {}

AppWindow::~AppWindow() {
    // The relay goes first so that no signal reaches a handler while the
    // engine tears the window down.
    relay_.reset();
    engine_.reset();
}

namespace {

void set(QQuickWindow* window, const char* name, const QVariant& value) {
    window->setProperty(name, value);
}

QString qt_text(const std::string& text) {
    return QString::fromStdString(text);
}

std::string std_text(const QVariant& value) {
    return value.toString().toStdString();
}

}  // namespace

void AppWindow::set_page(int value) {
    set(window_, "page", value);
}
int AppWindow::page() const {
    return window_->property("page").toInt();
}
void AppWindow::set_is_loading(bool value) {
    set(window_, "is_loading", value);
}
bool AppWindow::is_loading() const {
    return window_->property("is_loading").toBool();
}
void AppWindow::set_remember_me(bool value) {
    set(window_, "remember_me", value);
}
bool AppWindow::remember_me() const {
    return window_->property("remember_me").toBool();
}
void AppWindow::set_username_value(const std::string& value) {
    set(window_, "username_value", qt_text(value));
}
std::string AppWindow::username_value() const {
    return std_text(window_->property("username_value"));
}
void AppWindow::set_status_message(const std::string& value) {
    set(window_, "status_message", qt_text(value));
}
std::string AppWindow::status_message() const {
    return std_text(window_->property("status_message"));
}
void AppWindow::set_status_is_error(bool value) {
    set(window_, "status_is_error", value);
}
bool AppWindow::status_is_error() const {
    return window_->property("status_is_error").toBool();
}
void AppWindow::set_sync_status(const std::string& value) {
    set(window_, "sync_status", qt_text(value));
}
std::string AppWindow::sync_status() const {
    return std_text(window_->property("sync_status"));
}
void AppWindow::set_sync_progress(float value) {
    // QML keeps reals as doubles; a float widens exactly.
    set(window_, "sync_progress", static_cast<double>(value));
}
float AppWindow::sync_progress() const {
    return static_cast<float>(window_->property("sync_progress").toDouble());
}
void AppWindow::set_sync_error(bool value) {
    set(window_, "sync_error", value);
}
bool AppWindow::sync_error() const {
    return window_->property("sync_error").toBool();
}
void AppWindow::set_download_dir_value(const std::string& value) {
    set(window_, "download_dir_value", qt_text(value));
}
std::string AppWindow::download_dir_value() const {
    return std_text(window_->property("download_dir_value"));
}
void AppWindow::set_settings_error(const std::string& value) {
    set(window_, "settings_error", qt_text(value));
}
std::string AppWindow::settings_error() const {
    return std_text(window_->property("settings_error"));
}
void AppWindow::set_language_model(const std::vector<std::string>& value) {
    QStringList names;
    for (const auto& name : value) names << qt_text(name);
    set(window_, "language_model", names);
}
std::vector<std::string> AppWindow::language_model() const {
    std::vector<std::string> names;
    for (const auto& name : window_->property("language_model").toStringList()) {
        names.push_back(name.toStdString());
    }
    return names;
}
void AppWindow::set_language_index(int value) {
    set(window_, "language_index", value);
}
int AppWindow::language_index() const {
    return window_->property("language_index").toInt();
}

void AppWindow::on_window_drag_begin(std::function<void()> handler) {
    handlers_->window_drag_begin = std::move(handler);
}
void AppWindow::on_window_drag(std::function<void(float, float)> handler) {
    handlers_->window_drag = std::move(handler);
}
void AppWindow::on_minimize_requested(std::function<void()> handler) {
    handlers_->minimize_requested = std::move(handler);
}
void AppWindow::on_quit_requested(std::function<void()> handler) {
    handlers_->quit_requested = std::move(handler);
}
void AppWindow::on_sync_retry_requested(std::function<void()> handler) {
    handlers_->sync_retry_requested = std::move(handler);
}
void AppWindow::on_login_requested(
    std::function<void(const std::string&, const std::string&)> handler) {
    handlers_->login_requested = std::move(handler);
}
void AppWindow::on_settings_download_dir_changed(std::function<void(const std::string&)> handler) {
    handlers_->settings_download_dir_changed = std::move(handler);
}
void AppWindow::on_settings_language_changed(std::function<void(int)> handler) {
    handlers_->settings_language_changed = std::move(handler);
}

Status AppWindow::show() {
    window_->show();
    if (!window_->isVisible()) return fail("showing the window: the window system refused it");
    return {};
}

void AppWindow::hide() {
    window_->hide();
}

void AppWindow::minimize() {
    window_->showMinimized();
}

double AppWindow::scale_factor() const {
    return window_->devicePixelRatio();
}

// Qt positions windows in device-independent pixels; physical ones are those
// times the scale factor.
PhysicalPoint AppWindow::physical_position() const {
    const double scale = scale_factor();
    const QPoint logical = window_->position();
    return {static_cast<std::int32_t>(std::lround(logical.x() * scale)),
            static_cast<std::int32_t>(std::lround(logical.y() * scale))};
}

void AppWindow::set_physical_position(PhysicalPoint position) {
    const double scale = scale_factor() > 0 ? scale_factor() : 1.0;
    window_->setPosition(static_cast<int>(std::lround(position.x / scale)),
                         static_cast<int>(std::lround(position.y / scale)));
}

}  // namespace kestrin::shell

#include "app_window.moc"
