#pragma once
// The C++ side of the window: a setter and a getter for each public property
// of AppWindow.qml and one handler per callback. Everything here is used on
// the GUI thread only; other threads reach the window through an
// EventLoopPoster and a WeakWindow.
//
// Creating the window checks that the QML declares every property and
// callback used here with the expected type, so a name that does not match
// fails at start-up instead of being ignored.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "page.h"
#include "platform/error.h"
#include "project_version.h"

class QQmlApplicationEngine;
class QQuickWindow;
class QTranslator;

namespace kestrin::shell {

namespace detail {
class WindowRelay;
struct WindowHandlers;
class WindowProperties;
}  // namespace detail

struct PhysicalPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PhysicalPoint&) const = default;
};

// What the window needs before its first frame.
struct WindowSetup {
    // Shown in every page's footer.
    std::string launcher_version{PROJECT_VERSION};
    // The window description; the one compiled into the program unless a
    // test loads another.
    std::string qml_url{"qrc:/Kestrin/Ui/AppWindow.qml"};
};

class AppWindow {
  public:
    // Loads the window. A QGuiApplication must exist; the window starts hidden.
    static Expected<std::shared_ptr<AppWindow>> create(const WindowSetup& setup = {});

    ~AppWindow();
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;

    void set_page(int value);
    int page() const;
    void set_is_loading(bool value);
    bool is_loading() const;
    void set_remember_me(bool value);
    bool remember_me() const;
    void set_username_value(const std::string& value);
    std::string username_value() const;
    void set_status_message(const std::string& value);
    std::string status_message() const;
    void set_status_is_error(bool value);
    bool status_is_error() const;
    // The login page offers "Reparar archivos" beside its error: the game
    // could not start, and a repair may bring its program back.
    void set_status_offers_repair(bool value);
    bool status_offers_repair() const;
    void set_sync_status(const std::string& value);
    std::string sync_status() const;
    void set_sync_progress(float value);
    float sync_progress() const;
    // The run's total under the bar; empty hides the line.
    void set_sync_totals(const std::string& value);
    std::string sync_totals() const;
    // What screen readers hear of the progress (SyncPageUpdate).
    void set_sync_announced_progress(float value);
    float sync_announced_progress() const;
    void set_sync_announced_totals(const std::string& value);
    std::string sync_announced_totals() const;
    void set_sync_error(bool value);
    bool sync_error() const;
    // The last sync could not reach its servers: a quiet sign on the login
    // page, with a way to try again (sync_retry_requested).
    void set_sync_offline(bool value);
    bool sync_offline() const;
    void set_download_dir_value(const std::string& value);
    std::string download_dir_value() const;
    void set_settings_error(const std::string& value);
    std::string settings_error() const;
    // The folder last entered was saved: "Carpeta guardada" under the field
    // until the player edits it or leaves the page.
    void set_settings_saved(bool value);
    bool settings_saved() const;
    void set_language_model(const std::vector<std::string>& value);
    std::vector<std::string> language_model() const;
    void set_language_index(int value);
    int language_index() const;

    // Callbacks. Registering again replaces the handler; with none, a
    // callback does nothing.
    void on_window_drag_begin(std::function<void()> handler);
    void on_window_drag(std::function<void(float dx, float dy)> handler);
    void on_minimize_requested(std::function<void()> handler);
    void on_quit_requested(std::function<void()> handler);
    void on_sync_retry_requested(std::function<void()> handler);
    void on_sync_repair_requested(std::function<void()> handler);
    void on_login_requested(
        std::function<void(const std::string& user, const std::string& password)> handler);
    void on_settings_download_dir_changed(std::function<void(const std::string& path)> handler);
    void on_settings_language_changed(std::function<void(int index)> handler);
    // "Copiar detalles" under an error message, with that message.
    void on_copy_details_requested(std::function<void(const std::string& message)> handler);

    // Puts `text` on the system clipboard.
    void copy_to_clipboard(const std::string& text);

    // The language of the window's own texts: "en_US" shows them in English,
    // any other code in Spanish, their source language. Takes effect at once.
    void set_text_language(std::string_view code);

    // The window itself. Showing places it inside the screen's available
    // area; where 900×560 does not fit, the content is scaled down to fit.
    Status show();
    void hide();
    void minimize();
    double scale_factor() const;
    // Qt places a window on whole logical pixels, so at a scale such as 2.0 an
    // odd physical position lands on the nearest one it can express. The
    // position last set is remembered and read back while the window stays
    // where it was put, so that moves of a few physical pixels add up exactly
    // instead of each one rounding.
    PhysicalPoint physical_position() const;
    void set_physical_position(PhysicalPoint position);

    // The thread that created the window and runs its event loop.
    std::thread::id gui_thread() const { return gui_thread_; }

    QQuickWindow& quick_window() const { return *window_; }

  private:
    AppWindow(std::unique_ptr<QQmlApplicationEngine> engine, QQuickWindow* window,
              std::unique_ptr<detail::WindowProperties> properties);

    std::unique_ptr<QQmlApplicationEngine> engine_;
    QQuickWindow* window_;  // owned by engine_
    std::unique_ptr<detail::WindowProperties> properties_;
    std::unique_ptr<QTranslator> translator_;
    std::unique_ptr<detail::WindowHandlers> handlers_;
    std::unique_ptr<detail::WindowRelay> relay_;
    std::thread::id gui_thread_;
    // Where set_physical_position put the window: the exact physical point,
    // and the logical one Qt was given at that scale.
    struct Placement {
        PhysicalPoint physical;
        PhysicalPoint logical;
        double scale = 0;
    };
    std::optional<Placement> placed_;
};

// A handle that does not keep the window alive and yields it only on the
// window's own thread; anywhere else, or once the window is gone, it yields
// nothing.
class WeakWindow {
  public:
    WeakWindow() = default;
    explicit WeakWindow(const std::shared_ptr<AppWindow>& window)
        : window_(window), gui_thread_(window ? window->gui_thread() : std::thread::id()) {}

    std::shared_ptr<AppWindow> upgrade() const {
        if (std::this_thread::get_id() != gui_thread_) return nullptr;
        return window_.lock();
    }

  private:
    std::weak_ptr<AppWindow> window_;
    std::thread::id gui_thread_;
};

}  // namespace kestrin::shell
