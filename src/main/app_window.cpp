/*
 * Wraps a window written in QML so that the rest of the program can use it through plain C++
 * types. AppWindow::create() loads the QML, checks that it has the expected properties and
 * signals, and only then returns the facade. Data goes in and out through WindowProperties, which
 * holds the checked properties of the window. Events come back the other way: a QML signal reaches
 * a slot of WindowRelay, which calls the function stored for it in WindowHandlers. The engine owns
 * the window, so both the relay and the properties are of use only while the engine lives.
 */
#include "app_window.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QIcon>
#include <QMetaProperty>
#include <QObject>
#include <QQmlApplicationEngine>
#include <QQmlError>
#include <QQuickWindow>
#include <QScreen>
#include <QStringList>
#include <QTranslator>
#include <QUrl>
#include <QVariant>
#include <array>
#include <cmath>
#include <iterator>

#include "languages.h"
#include "screen_fit.h"

// Generated with the window's QML module; registers its C++ types (Page).
void qml_register_types_Kestrin_Ui();

namespace kestrin::shell {
namespace detail {

// One function for each signal of the window, empty until the matching on_...() method of
// AppWindow stores one. AppWindow owns the struct and the relay reads it, so a newly stored
// handler applies from the next signal on.
struct WindowHandlers {
    std::function<void()> window_drag_begin;
    std::function<void(float, float)> window_drag;
    std::function<void()> minimize_requested;
    std::function<void()> quit_requested;
    std::function<void()> sync_retry_requested;
    std::function<void()> sync_repair_requested;
    std::function<void(const std::string&, const std::string&)> login_requested;
    std::function<void(const std::string&)> settings_download_dir_changed;
    std::function<void(int)> settings_language_changed;
    std::function<void(const std::string&)> copy_details_requested;
};

// Receives the QML signals and hands them to the registered handlers. A
// handler is copied before the call so that it may replace itself.
class WindowRelay : public QObject {
    Q_OBJECT

  public:
    // Keeps a reference, not a copy, so that handlers registered later are seen; the struct must
    // outlive the relay.
    explicit WindowRelay(const WindowHandlers& handlers) : handlers_(handlers) {}

  public slots:
    // The slots are looked up by their text signature in connect_callbacks(), so a renamed slot or
    // a changed parameter type has to be changed there too; the compiler does not notice a
    // mismatch.
    void window_drag_begin() { call(handlers_.window_drag_begin); }
    // QML's real numbers arrive as doubles, while the registered handler takes floats.
    void window_drag(double dx, double dy) {
        call(handlers_.window_drag, static_cast<float>(dx), static_cast<float>(dy));
    }
    void minimize_requested() { call(handlers_.minimize_requested); }
    void quit_requested() { call(handlers_.quit_requested); }
    void sync_retry_requested() { call(handlers_.sync_retry_requested); }
    void sync_repair_requested() { call(handlers_.sync_repair_requested); }
    void login_requested(const QString& user, const QString& password) {
        call(handlers_.login_requested, user.toStdString(), password.toStdString());
    }
    void settings_download_dir_changed(const QString& path) {
        call(handlers_.settings_download_dir_changed, path.toStdString());
    }
    void settings_language_changed(int index) { call(handlers_.settings_language_changed, index); }
    void copy_details_requested(const QString& message) {
        call(handlers_.copy_details_requested, message.toStdString());
    }

  private:
    template <class Handler, class... Args>
    static void call(const Handler& handler, Args&&... args) {
        // A signal without a registered handler is dropped; calling an empty std::function would
        // throw.
        if (!handler) return;
        const Handler copy = handler;
        copy(std::forward<Args>(args)...);
    }

    const WindowHandlers& handlers_;
};

}  // namespace detail

namespace {

// These paths start with ':/', the form Qt's file classes use for resources built into the
// program; a QUrl names the same resources with 'qrc:/'.
const char* const kIconPath = ":/Kestrin/Ui/logo.png";
const char* const kEnglishCatalog = ":/Kestrin/i18n/launcher_en.qm";
// In device-independent pixels, like the screen geometry it is fitted into by show().
const QSize kPreferredSize(900, 560);

}  // namespace

namespace detail {

// Every property the facade reads or writes, by name and type. The names are
// the QML's; each is looked up once, when the window is created.
enum class Property {
    page,
    is_loading,
    remember_me,
    username_value,
    status_message,
    status_is_error,
    status_offers_repair,
    sync_status,
    sync_progress,
    sync_totals,
    sync_announced_progress,
    sync_announced_totals,
    sync_error,
    sync_offline,
    download_dir_value,
    settings_error,
    settings_saved,
    language_model,
    language_index,
    // Not part of the public surface: set by the facade itself.
    content_scale,
};

// The type is compared exactly, without regard to conversions: a 'page' declared as real in the
// QML would be refused, although its value converts to int.
struct PropertySpec {
    Property property;
    const char* name;
    QMetaType type;
};

// Row i must describe the enumerator with the value i, because that value is later used as the
// index. A new property therefore needs an enumerator and a row at the same place in both lists.
const PropertySpec kProperties[] = {
    {Property::page, "page", QMetaType::fromType<int>()},
    {Property::is_loading, "is_loading", QMetaType::fromType<bool>()},
    {Property::remember_me, "remember_me", QMetaType::fromType<bool>()},
    {Property::username_value, "username_value", QMetaType::fromType<QString>()},
    {Property::status_message, "status_message", QMetaType::fromType<QString>()},
    {Property::status_is_error, "status_is_error", QMetaType::fromType<bool>()},
    {Property::status_offers_repair, "status_offers_repair", QMetaType::fromType<bool>()},
    {Property::sync_status, "sync_status", QMetaType::fromType<QString>()},
    {Property::sync_progress, "sync_progress", QMetaType::fromType<double>()},
    {Property::sync_totals, "sync_totals", QMetaType::fromType<QString>()},
    {Property::sync_announced_progress, "sync_announced_progress", QMetaType::fromType<double>()},
    {Property::sync_announced_totals, "sync_announced_totals", QMetaType::fromType<QString>()},
    {Property::sync_error, "sync_error", QMetaType::fromType<bool>()},
    {Property::sync_offline, "sync_offline", QMetaType::fromType<bool>()},
    {Property::download_dir_value, "download_dir_value", QMetaType::fromType<QString>()},
    {Property::settings_error, "settings_error", QMetaType::fromType<QString>()},
    {Property::settings_saved, "settings_saved", QMetaType::fromType<bool>()},
    {Property::language_model, "language_model", QMetaType::fromType<QStringList>()},
    {Property::language_index, "language_index", QMetaType::fromType<int>()},
    {Property::content_scale, "content_scale", QMetaType::fromType<double>()},
};

constexpr std::size_t kPropertyCount = std::size(kProperties);

// The window's properties, resolved and type-checked once.
class WindowProperties {
  public:
    // Looks up each row of the table in the window's meta-object and keeps the result. The first
    // property that is missing, of another type or read-only ends the lookup with an error naming
    // it, so a mismatch between QML and C++ shows when the window is created and not at some later
    // write.
    static Expected<std::unique_ptr<WindowProperties>> resolve(QObject* window) {
        auto resolved = std::unique_ptr<WindowProperties>(new WindowProperties(window));
        const QMetaObject* meta = window->metaObject();
        for (std::size_t i = 0; i < kPropertyCount; ++i) {
            const PropertySpec& spec = kProperties[i];
            // get() indexes the array by enumerator value. If two rows were swapped, reads and
            // writes would silently go to the wrong property, even to one of the same type.
            if (static_cast<std::size_t>(spec.property) != i) {
                return fail("creating the window: the property table is out of order");
            }
            const int index = meta->indexOfProperty(spec.name);
            if (index < 0) {
                return fail(std::string("creating the window: it has no property ") + spec.name);
            }
            const QMetaProperty property = meta->property(index);
            if (property.metaType() != spec.type || !property.isWritable()) {
                return fail(std::string("creating the window: property ") + spec.name + " is " +
                            property.metaType().name() + ", expected writable " + spec.type.name());
            }
            resolved->properties_[i] = property;
        }
        return resolved;
    }

    QVariant read(Property which) const { return get(which).read(window_); }

    void write(Property which, const QVariant& value) const {
        // The types were checked when the window was created; a write that
        // fails anyway is a fault of this facade, not something to ignore.
        if (!get(which).write(window_, value)) {
            qFatal("setting window property %s failed", get(which).name());
        }
    }

  private:
    explicit WindowProperties(QObject* window) : window_(window) {}
    const QMetaProperty& get(Property which) const {
        return properties_[static_cast<std::size_t>(which)];
    }

    // Not owned: the QML engine deletes the window, and nothing may be read or written through
    // this object after that.
    QObject* window_;
    std::array<QMetaProperty, kPropertyCount> properties_;
};

}  // namespace detail

namespace {

using detail::Property;

// Joins the errors on one line, since the result becomes part of a single error message.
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
    // Signals declared in QML have no C++ member function to point to, so they are connected by
    // signature text. A QML real, string or int parameter appears there as double, QString or int.
    const Link links[] = {
        {SIGNAL(window_drag_begin()), SLOT(window_drag_begin())},
        {SIGNAL(window_drag(double, double)), SLOT(window_drag(double, double))},
        {SIGNAL(minimize_requested()), SLOT(minimize_requested())},
        {SIGNAL(quit_requested()), SLOT(quit_requested())},
        {SIGNAL(sync_retry_requested()), SLOT(sync_retry_requested())},
        {SIGNAL(sync_repair_requested()), SLOT(sync_repair_requested())},
        {SIGNAL(login_requested(QString, QString)), SLOT(login_requested(QString, QString))},
        {SIGNAL(settings_download_dir_changed(QString)),
         SLOT(settings_download_dir_changed(QString))},
        {SIGNAL(settings_language_changed(int)), SLOT(settings_language_changed(int))},
        {SIGNAL(copy_details_requested(QString)), SLOT(copy_details_requested(QString))},
    };
    for (const auto& link : links) {
        // A connection by text is checked only at run time: connect() yields a false value when
        // either side lacks the signature.
        if (!QObject::connect(window, link.signal, relay, link.slot)) {
            // SIGNAL() puts a code digit before the signature.
            return fail(std::string("creating the window: no callback ") + (link.signal + 1));
        }
    }
    return {};
}

// The names keep the order of LANGUAGES, so a position in the window's list is a position in that
// table. Each is built from pointer and length and needs no terminating zero.
QStringList language_names() {
    QStringList names;
    for (const auto& language : LANGUAGES) {
        names << QString::fromUtf8(language.display_name.data(),
                                   static_cast<qsizetype>(language.display_name.size()));
    }
    return names;
}

}  // namespace

// Builds the window in steps that can each fail: load the QML, find the window, check its
// properties, connect its signals. The caller gets a complete facade or an error, and on an error
// the window goes away with the engine. The window is not yet placed or made visible here; that is
// left to show().
Expected<std::shared_ptr<AppWindow>> AppWindow::create(const WindowSetup& setup) {
    // Qt ends the process when a window is created without an application object; this check
    // returns an error instead.
    if (QGuiApplication::instance() == nullptr) {
        return fail("creating the window: the GUI toolkit has not been started");
    }
    // The module is a static library without a plugin: its C++ types are
    // registered here, before the compiled QML looks them up.
    static const bool registered = (qml_register_types_Kestrin_Ui(), true);
    (void)registered;

    auto engine = std::make_unique<QQmlApplicationEngine>();
    // The window's module lives at qrc:/Kestrin/Ui, where "import Kestrin.Ui"
    // finds it.
    engine->addImportPath(QStringLiteral("qrc:/"));
    // The window's own defaults that other code shares: the language list
    // and the version come from their one source, not from the QML.
    engine->setInitialProperties({
        {QStringLiteral("language_model"), language_names()},
        {QStringLiteral("launcher_version"), QString::fromStdString(setup.launcher_version)},
    });
    // Collects what the engine reports while loading, because load() itself returns nothing; the
    // list becomes the error text if no window comes out of it.
    QList<QQmlError> warnings;
    QObject::connect(engine.get(), &QQmlEngine::warnings,
                     [&warnings](const QList<QQmlError>& more) { warnings += more; });
    const QUrl url(QString::fromStdString(setup.qml_url));
    engine->load(url);
    // The lambda refers to the local list, while the engine lives on in the facade. Left
    // connected, a later QML warning would write to a list that no longer exists.
    QObject::disconnect(engine.get(), &QQmlEngine::warnings, nullptr, nullptr);

    const auto roots = engine->rootObjects();
    // The root object may be missing, when the QML did not load, or be something other than a
    // window; both give a null pointer here.
    auto* window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
    if (window == nullptr) {
        // Without a warning to quote, as when the root is an item and not a window, the message
        // names the URL.
        const QString detail = warnings.isEmpty()
                                   ? QStringLiteral("no window in %1").arg(url.toString())
                                   : errors_text(warnings);
        return fail("creating the window: " + detail.toStdString());
    }
    auto properties = detail::WindowProperties::resolve(window);
    if (!properties) return std::unexpected(properties.error());
    window->setIcon(QIcon(QString::fromLatin1(kIconPath)));
    std::shared_ptr<AppWindow> facade(
        new AppWindow(std::move(engine), window, std::move(*properties)));
    // The engine has already moved into the facade, so returning here destroys the facade, and its
    // destructor takes the window down.
    if (auto connected = connect_callbacks(window, facade->relay_.get()); !connected) {
        return std::unexpected(connected.error());
    }
    return facade;
}

// The relay is built on *handlers_, so handlers_ has to be initialised before relay_; members are
// initialised in the order of their declaration in the class, not in the order of this list. The
// thread recorded last is the one that creates the facade, the one Qt's window objects belong to.
AppWindow::AppWindow(std::unique_ptr<QQmlApplicationEngine> engine, QQuickWindow* window,
                     std::unique_ptr<detail::WindowProperties> properties)
    : engine_(std::move(engine)),
      window_(window),
      properties_(std::move(properties)),
      handlers_(std::make_unique<detail::WindowHandlers>()),
      relay_(std::make_unique<detail::WindowRelay>(*handlers_)),
      gui_thread_(std::this_thread::get_id()) {}

AppWindow::~AppWindow() {
    // The relay goes first so that no signal reaches a handler while the
    // engine tears the window down.
    relay_.reset();
    // Deletes the window as well, which leaves window_ and the pointer inside properties_
    // dangling; after this only the remaining members are destroyed, and none of that goes through
    // them.
    engine_.reset();
}

namespace {

// std::string holds UTF-8 on this side of the facade; this and std_text() convert to and from Qt's
// UTF-16.
QString qt_text(const std::string& text) {
    return QString::fromStdString(text);
}

std::string std_text(const QVariant& value) {
    return value.toString().toStdString();
}

}  // namespace

// The accessors from here on keep no copy of their own. A setter writes straight to the QML
// property and a getter reads it back, so a getter also sees a value that the QML has changed
// itself.
void AppWindow::set_page(int value) {
    properties_->write(Property::page, value);
}
int AppWindow::page() const {
    return properties_->read(Property::page).toInt();
}
void AppWindow::set_is_loading(bool value) {
    properties_->write(Property::is_loading, value);
}
bool AppWindow::is_loading() const {
    return properties_->read(Property::is_loading).toBool();
}
void AppWindow::set_remember_me(bool value) {
    properties_->write(Property::remember_me, value);
}
bool AppWindow::remember_me() const {
    return properties_->read(Property::remember_me).toBool();
}
void AppWindow::set_username_value(const std::string& value) {
    properties_->write(Property::username_value, qt_text(value));
}
std::string AppWindow::username_value() const {
    return std_text(properties_->read(Property::username_value));
}
void AppWindow::set_status_message(const std::string& value) {
    properties_->write(Property::status_message, qt_text(value));
}
std::string AppWindow::status_message() const {
    return std_text(properties_->read(Property::status_message));
}
void AppWindow::set_status_is_error(bool value) {
    properties_->write(Property::status_is_error, value);
}
bool AppWindow::status_is_error() const {
    return properties_->read(Property::status_is_error).toBool();
}
void AppWindow::set_status_offers_repair(bool value) {
    properties_->write(Property::status_offers_repair, value);
}
bool AppWindow::status_offers_repair() const {
    return properties_->read(Property::status_offers_repair).toBool();
}
void AppWindow::set_sync_status(const std::string& value) {
    properties_->write(Property::sync_status, qt_text(value));
}
std::string AppWindow::sync_status() const {
    return std_text(properties_->read(Property::sync_status));
}
void AppWindow::set_sync_progress(float value) {
    // QML keeps reals as doubles; a float widens exactly.
    properties_->write(Property::sync_progress, static_cast<double>(value));
}
// A value stored by the setter comes back unchanged, as a widened float narrows exactly; one that
// the QML computed itself may be rounded to the nearest float.
float AppWindow::sync_progress() const {
    return static_cast<float>(properties_->read(Property::sync_progress).toDouble());
}
void AppWindow::set_sync_totals(const std::string& value) {
    properties_->write(Property::sync_totals, qt_text(value));
}
std::string AppWindow::sync_totals() const {
    return std_text(properties_->read(Property::sync_totals));
}
void AppWindow::set_sync_announced_progress(float value) {
    properties_->write(Property::sync_announced_progress, static_cast<double>(value));
}
float AppWindow::sync_announced_progress() const {
    return static_cast<float>(properties_->read(Property::sync_announced_progress).toDouble());
}
void AppWindow::set_sync_announced_totals(const std::string& value) {
    properties_->write(Property::sync_announced_totals, qt_text(value));
}
std::string AppWindow::sync_announced_totals() const {
    return std_text(properties_->read(Property::sync_announced_totals));
}
void AppWindow::set_sync_offline(bool value) {
    properties_->write(Property::sync_offline, value);
}
bool AppWindow::sync_offline() const {
    return properties_->read(Property::sync_offline).toBool();
}
void AppWindow::set_settings_saved(bool value) {
    properties_->write(Property::settings_saved, value);
}
bool AppWindow::settings_saved() const {
    return properties_->read(Property::settings_saved).toBool();
}
void AppWindow::set_sync_error(bool value) {
    properties_->write(Property::sync_error, value);
}
bool AppWindow::sync_error() const {
    return properties_->read(Property::sync_error).toBool();
}
void AppWindow::set_download_dir_value(const std::string& value) {
    properties_->write(Property::download_dir_value, qt_text(value));
}
std::string AppWindow::download_dir_value() const {
    return std_text(properties_->read(Property::download_dir_value));
}
void AppWindow::set_settings_error(const std::string& value) {
    properties_->write(Property::settings_error, qt_text(value));
}
std::string AppWindow::settings_error() const {
    return std_text(properties_->read(Property::settings_error));
}
// Replaces the whole list, including the names that create() put there from LANGUAGES;
// language_index is left as it is.
void AppWindow::set_language_model(const std::vector<std::string>& value) {
    QStringList names;
    for (const auto& name : value) names << qt_text(name);
    properties_->write(Property::language_model, names);
}
std::vector<std::string> AppWindow::language_model() const {
    std::vector<std::string> names;
    for (const auto& name : properties_->read(Property::language_model).toStringList()) {
        names.push_back(name.toStdString());
    }
    return names;
}
void AppWindow::set_language_index(int value) {
    properties_->write(Property::language_index, value);
}
int AppWindow::language_index() const {
    return properties_->read(Property::language_index).toInt();
}

// Switches the window's texts while it is running. Only 'en_US' loads a catalog; with any other
// code no translator is installed and the texts appear as they are written in the source.
void AppWindow::set_text_language(std::string_view code) {
    // The previous translator goes first, so that this facade has at most one installed and
    // switching back from English needs nothing more than this removal.
    if (translator_) {
        QCoreApplication::removeTranslator(translator_.get());
        translator_.reset();
    }
    if (code == "en_US") {
        auto english = std::make_unique<QTranslator>();
        // If the catalog cannot be loaded, the translator is dropped at the end of the block and
        // the source texts stay in use, without an error to the caller.
        if (english->load(QString::fromLatin1(kEnglishCatalog))) {
            QCoreApplication::installTranslator(english.get());
            // installTranslator() does not take ownership, so the object has to be kept for as
            // long as it is installed. Moving the unique_ptr does not move the translator, and the
            // pointer Qt holds stays valid.
            translator_ = std::move(english);
        }
    }
    // Makes the QML evaluate its bindings again so that visible texts change at once. Texts
    // written through setters, such as status_message, are plain values and stay in their old
    // language until they are set again.
    engine_->retranslate();
}

// Each on_...() method holds a single handler: a second call replaces the first, and an empty
// function switches the event off. A handler may call these methods while it runs, even for its
// own event, because the relay calls a copy.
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
void AppWindow::on_sync_repair_requested(std::function<void()> handler) {
    handlers_->sync_repair_requested = std::move(handler);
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
void AppWindow::on_copy_details_requested(std::function<void(const std::string&)> handler) {
    handlers_->copy_details_requested = std::move(handler);
}

// Does nothing when Qt gives no clipboard.
void AppWindow::copy_to_clipboard(const std::string& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(qt_text(text));
}

// Fits the window to its screen, shows it and asks for the keyboard focus. Scale and geometry are
// set before the window becomes visible, so that it does not first appear at another size. As this
// happens on each call, showing a hidden window again also puts it back at the fitted place.
Status AppWindow::show() {
    // The available geometry leaves out areas such as a task bar. With no screen known, the window
    // keeps the size and scale it already has.
    if (const QScreen* screen = window_->screen()) {
        const WindowPlacement placement = fit_window(screen->availableGeometry(), kPreferredSize);
        properties_->write(Property::content_scale, placement.content_scale);
        window_->setGeometry(placement.geometry);
    }
    window_->show();
    if (!window_->isVisible()) return fail("showing the window: the window system refused it");
    // Keys go to the login fields from the first moment, also where no window
    // manager hands the focus to a new frameless window.
    window_->requestActivate();
    return {};
}

void AppWindow::hide() {
    window_->hide();
}

void AppWindow::minimize() {
    window_->showMinimized();
}

// Physical pixels for each device-independent one, 1.5 on a screen set to 150%. It belongs to the
// screen the window is on, so it can change when the window moves.
double AppWindow::scale_factor() const {
    return window_->devicePixelRatio();
}

// Qt positions windows in device-independent pixels; physical ones are those
// times the scale factor.
PhysicalPoint AppWindow::physical_position() const {
    const double scale = scale_factor();
    const QPoint logical = window_->position();
    // Rounding can lose a pixel on the way to Qt and back: at scale 1.5 a requested x of 100
    // becomes 66.67, rounded to 67, and 67 * 1.5 = 100.5 rounds to 101. While the window still
    // stands where it was put, at the same scale, the requested position is returned instead, so
    // repeated reading and setting does not make it drift. Once it has been moved by other means,
    // the remembered value no longer matches and the position is computed.
    if (placed_ && placed_->scale == scale &&
        placed_->logical == PhysicalPoint{logical.x(), logical.y()}) {
        return placed_->physical;
    }
    return {static_cast<std::int32_t>(std::lround(logical.x() * scale)),
            static_cast<std::int32_t>(std::lround(logical.y() * scale))};
}

// Takes physical pixels and hands Qt the nearest device-independent position, remembering both for
// physical_position(). Coordinates may be negative, as on a screen to the left of the main one: at
// scale 1.5, -100 becomes -67, the mirror image of 100.
void AppWindow::set_physical_position(PhysicalPoint position) {
    // Guards the divisions below against a scale of zero.
    const double scale = scale_factor() > 0 ? scale_factor() : 1.0;
    const PhysicalPoint logical{static_cast<std::int32_t>(std::lround(position.x / scale)),
                                static_cast<std::int32_t>(std::lround(position.y / scale))};
    window_->setPosition(logical.x, logical.y);
    // The scale is asked for again after the move, since the new place may be on a screen with
    // another one, and physical_position() compares with the scale in force when it is called.
    placed_ = Placement{position, logical, scale_factor()};
}

}  // namespace kestrin::shell

#include "app_window.moc"
