#pragma once
// Loads the real window offscreen and drives it the way a player does:
// pointer and keys through Qt Test, looking items up by objectName.

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QString>
#include <functional>
#include <memory>

#include "app_window.h"

class QQuickItem;
class QQuickWindow;

namespace kestrin::testing {

// Starts the GUI toolkit once per test program: offscreen, software renderer.
void ensure_gui_app();

// Waits, running the event loop, until `done` holds; false when it never did
// within the bound (a safety net, not a timing check).
bool wait_until(const std::function<bool()>& done, int bound_ms = 20000);

// Runs the event loop for a while (lets queued posts and frames happen).
void process_events(int ms = 50);

// The item with this objectName anywhere under `root`, or nullptr.
QQuickItem* find_item(QQuickItem* root, const QString& name);

// A player's actions on any window (also one the harness did not create).
void click_item(QQuickWindow& window, QQuickItem* item, Qt::MouseButton button = Qt::LeftButton);
void type_text(QQuickWindow& window, const QString& text);
void press_key(QQuickWindow& window, Qt::Key key);
// Clicks into the text input of an InputBox so that keys go to it.
void focus_input(QQuickWindow& window, const QString& box_name);

class WindowHarness {
  public:
    WindowHarness();
    ~WindowHarness();

    shell::AppWindow& window() { return *window_; }
    const std::shared_ptr<shell::AppWindow>& shared() const { return window_; }
    QQuickWindow& quick() const;

    // The item, failing the test when it does not exist.
    QQuickItem* item(const QString& name) const;
    QQuickItem* try_item(const QString& name) const;

    QPointF center_of(QQuickItem* item) const;
    void click(QQuickItem* item, Qt::MouseButton button = Qt::LeftButton);
    void click_at(QPointF scene_point);
    void hover(QQuickItem* item);
    void hover_away();
    void type(const QString& text);
    void press_key(Qt::Key key);

    // Clicks into the text input of an InputBox so that keys go to it.
    void focus_input(const QString& box_name);
    QString input_text(const QString& box_name) const;

    QString text_of(const QString& name) const;
    QColor color_of(const QString& name) const;
    bool visible(const QString& name) const;

    QImage grab();

  private:
    std::shared_ptr<shell::AppWindow> window_;
};

}  // namespace kestrin::testing
