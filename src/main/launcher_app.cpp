/*
 * Runs the launcher from process start to exit status. It sets up configuration and logging, then
 * creates the Qt application and the window, fills the window from saved settings, connects its
 * callbacks and starts the sync before entering the event loop. Handlers hold a weak window
 * handle, and work from other threads comes back through the poster. Locals are destroyed in
 * reverse order, so their declaration order is also the shutdown order.
 */
#include "launcher_app.h"

#include <QGuiApplication>
#include <cstdio>
#include <string>

#include "app_window.h"
#include "config/session_file.h"
#include "config/settings.h"
#include "event_loop_poster.h"
#include "launcher_log.h"
#include "launcher_version.h"
#include "login_flow.h"
#include "platform/diagnostics.h"
#include "renderer_choice.h"
#include "settings_handlers.h"
#include "signing/trust.h"
#include "support_details.h"
#include "sync/run.h"
#include "sync_worker.h"
#include "update/self_update.h"
#include "window_chrome.h"

namespace kestrin::shell {
namespace {

// Severity and source context are dropped, so a Qt debug message and a critical one look alike in
// the log. Qt may call this from any thread.
void log_toolkit_message(QtMsgType, const QMessageLogContext&, const QString& message) {
    platform::write_diagnostic_line("[qt] " + message.toStdString());
}

// The returned 1 becomes the exit status, so callers can write `return report_fatal(...)`.
int report_fatal(const std::string& message) {
    platform::write_diagnostic_line("kestrin-launcher: " + message);
    return 1;
}

}  // namespace

// The hook runs first, before any configuration, log or window exists.
int launcher_main(int argc, char** argv) {
    update::run_startup_hook(argc, argv);
    return run_launcher(argc, argv);
}

int run_launcher(int argc, char** argv, const PackCheck& first_check) {
    config::ensure_config_exists();
    // From here on every diagnostic line also goes to the log under the
    // download root, where a player can find it for support (or beside
    // session.toml when that folder cannot be written).
    const auto log = std::make_shared<LauncherLog>(config::install_root(), log_fallback_folders());
    const InstalledLog installed_log(log);
    const std::string version = running_launcher_version();
    platform::write_diagnostic_line("[launcher] v" + version + " started on " +
                                    std::string(sync::PLATFORM_KEY));
    if (!signing::built_in_trust().checks_signatures()) {
        platform::write_diagnostic_line(
            "[sync] content and launcher updates are not signature-checked: this launcher "
            "was built without trusted keys");
    }
    // The toolkit's own warnings (a window that failed to load, a missing
    // plugin) are diagnostics like any other.
    qInstallMessageHandler(log_toolkit_message);

    // Must stay ahead of the window: Qt Quick settles its graphics backend when the first window
    // is created.
    choose_renderer();
    const QGuiApplication app(argc, argv);
    auto created = AppWindow::create({.launcher_version = version});
    if (!created) return report_fatal(created.error());
    const std::shared_ptr<AppWindow> window = std::move(*created);
    // Handlers stored in the window take this weak handle; a shared_ptr there would make the
    // window own itself and never be freed.
    const WeakWindow handle(window);
    window->on_copy_details_requested(make_copy_details_handler(handle, version, log));
    // Declared after the window, so on an early return it closes first and queued closures are
    // discarded while the window still exists.
    PostTarget post_target;
    const EventLoopPoster poster = post_target.poster();

    if (const auto remembered = config::read_session()) {
        window->set_username_value(*remembered);
        window->set_remember_me(true);
    }

    // Read once: the window's texts are Spanish unless the player asks otherwise.
    window->set_text_language(config::window_language());
    fill_settings(*window);
    register_settings_handlers(*window, handle, log);

    const SyncEndpoints endpoints{config::sync_url(), config::releases_host()};
    // Posts made before exec() wait in the queue. Only this first run receives first_check; retry
    // and repair do not.
    if (auto started =
            launch_sync_thread(handle, poster, endpoints, SyncStart::launch, first_check);
        !started) {
        return report_fatal(started.error());
    }

    window->on_sync_retry_requested(make_sync_retry_handler(handle, poster, endpoints));
    window->on_sync_repair_requested(make_sync_repair_handler(handle, poster, endpoints));
    register_chrome_handlers(*window, handle);
    window->on_login_requested(make_login_handler(handle, poster));

    if (auto shown = window->show(); !shown) return report_fatal(shown.error());
    const int status = QGuiApplication::exec();
    window->hide();
    // From here a worker still running gets false from post(), and nothing more reaches the
    // window.
    post_target.close();
    return status;
}

}  // namespace kestrin::shell
