// The facade over the real window, the weak handle, posting from other
// threads, and the title bar's handlers.

#include "app_window.h"

#include <gtest/gtest.h>

#include <QMetaObject>
#include <QQuickWindow>
#include <QTest>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "event_loop_poster.h"
#include "ui_harness.h"
#include "window_chrome.h"

namespace kestrin::shell {
namespace {

using testing::process_events;
using testing::wait_until;
using testing::WindowHarness;

// All the values are set before the first is read, so a setter that wrote to another's property
// would show up. The accented strings and the dash check the conversion between UTF-8 and Qt's
// strings, and the trailing space in the status message must survive.
TEST(AppWindowFacade, SettersAndGettersRoundTripTheProperties) {
    WindowHarness ui;
    AppWindow& w = ui.window();
    w.set_page(2);
    w.set_is_loading(true);
    w.set_remember_me(true);
    w.set_username_value("José ñ");
    w.set_status_message("Error 500: ");
    w.set_status_is_error(true);
    w.set_sync_status("Actualización completada — v1");
    w.set_sync_progress(0.1f);
    w.set_sync_error(true);
    w.set_download_dir_value("/datos/juego");
    w.set_settings_error("La ruta debe ser absoluta");
    w.set_language_model({"English (US)", "Español (España)"});
    w.set_language_index(0);

    EXPECT_EQ(w.page(), 2);
    EXPECT_TRUE(w.is_loading());
    EXPECT_TRUE(w.remember_me());
    EXPECT_EQ(w.username_value(), "José ñ");
    EXPECT_EQ(w.status_message(), "Error 500: ");
    EXPECT_TRUE(w.status_is_error());
    EXPECT_EQ(w.sync_status(), "Actualización completada — v1");
    EXPECT_EQ(w.sync_progress(), 0.1f);  // a float survives the trip exactly
    EXPECT_TRUE(w.sync_error());
    EXPECT_EQ(w.download_dir_value(), "/datos/juego");
    EXPECT_EQ(w.settings_error(), "La ruta debe ser absoluta");
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas.
    EXPECT_EQ(w.language_model(), (std::vector<std::string>{"English (US)", "Español (España)"}));
    EXPECT_EQ(w.language_index(), 0);
}

TEST(AppWindowFacade, RegisteringAgainReplacesTheHandler) {
    WindowHarness ui;
    // With no handler the callback does nothing.
    QMetaObject::invokeMethod(&ui.quick(), "sync_retry_requested");

    std::vector<std::string> calls;
    ui.window().on_sync_retry_requested([&] { calls.push_back("first"); });
    ui.window().on_sync_retry_requested([&] { calls.push_back("second"); });
    QMetaObject::invokeMethod(&ui.quick(), "sync_retry_requested");
    ui.window().on_login_requested(
        [&](const std::string& u, const std::string& p) { calls.push_back(u + "/" + p); });
    // The blanks around the name and the non-ASCII password must reach the handler as typed,
    // without trimming.
    QMetaObject::invokeMethod(&ui.quick(), "login_requested", Q_ARG(QString, " a "),
                              Q_ARG(QString, "ü"));
    // "first" must be missing: the second registration replaced the handler instead of adding one.
    EXPECT_EQ(calls, (std::vector<std::string>{"second", " a /ü"}));
}

TEST(WeakWindow, UpgradesOnlyOnTheGuiThreadAndOnlyWhileTheWindowLives) {
    // Held by pointer so that the window can be destroyed in the middle of the test while the
    // handle lives on.
    auto ui = std::make_unique<WindowHarness>();
    const WeakWindow handle(ui->shared());
    EXPECT_NE(handle.upgrade(), nullptr);

    // Starts as true, so the check fails unless the thread really stored a false. The join comes
    // before the read, so there is no race.
    bool upgraded_elsewhere = true;
    std::thread([&] { upgraded_elsewhere = handle.upgrade() != nullptr; }).join();
    EXPECT_FALSE(upgraded_elsewhere);

    ui.reset();
    EXPECT_EQ(handle.upgrade(), nullptr);
    // A handle that never had a window behaves like one whose window is gone.
    EXPECT_EQ(WeakWindow().upgrade(), nullptr);
}

TEST(EventLoopPoster, ClosuresFromAWorkerRunOnTheGuiThreadInOrder) {
    WindowHarness ui;
    PostTarget target;
    const EventLoopPoster poster = target.poster();
    const WeakWindow handle(ui.shared());

    // Posted before the loop gets to run: they wait in the queue.
    std::vector<std::string> seen;
    // The immediate join blocks the GUI thread until all 50 posts are made, so its event loop
    // cannot run any of them meanwhile.
    std::thread([&] {
        for (int i = 0; i < 50; ++i) {
            // The counter and the handle are captured by value because the worker's loop is over
            // when the closure runs. The list is captured by reference and needs no lock, since
            // the closures touch it only on the GUI thread.
            EXPECT_TRUE(poster.post([&, i, handle] {
                if (auto w = handle.upgrade()) {
                    w->set_sync_status("step " + std::to_string(i));
                    seen.push_back(w->sync_status());
                }
            }));
        }
    }).join();
    // Still empty, so no closure ran directly inside post on the worker.
    EXPECT_TRUE(seen.empty());
    // Fatal on failure, because the next line indexes all 50 elements.
    ASSERT_TRUE(wait_until([&] { return seen.size() == 50; }));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], "step " + std::to_string(i));
}

TEST(EventLoopPoster, AfterTheLoopEndsPostsAreDroppedAndQueuedOnesNeverRun) {
    testing::ensure_gui_app();
    auto target = std::make_unique<PostTarget>();
    const EventLoopPoster poster = target->poster();
    int runs = 0;
    EXPECT_TRUE(poster.post([&] { ++runs; }));
    // From here on posts are refused with false, while the closure accepted earlier is still
    // waiting.
    target->close();
    EXPECT_FALSE(poster.post([&] { ++runs; }));
    target.reset();
    // Gives the event loop a chance to run the queued closure, which would refer to a live counter
    // and be seen as a run. The poster copy outlives its target here.
    process_events(50);
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(EventLoopPoster().post([] {}));
}

// Converting a double outside the integer's range is undefined in C++, so the limits have to be
// applied before the cast. Fractions are cut toward zero on both sides, -6.4 giving -6 and not -7,
// and NaN counts as no movement.
TEST(WindowChrome, DragOffsetTruncatesTowardZeroAndSaturates) {
    constexpr auto max = std::numeric_limits<std::int32_t>::max();
    constexpr auto min = std::numeric_limits<std::int32_t>::min();
    struct Case {
        double value;
        std::int32_t expected;
    };
    const Case cases[] = {
        {0.0, 0},
        {21.0, 21},
        {-6.4, -6},
        {0.99, 0},
        {-0.99, 0},
        {std::nan(""), 0},
        {2147483647.9, max},
        {2147483648.0, max},
        {1e300, max},
        {std::numeric_limits<double>::infinity(), max},
        {-2147483648.0, min},
        {-2147483648.5, min},
        {-std::numeric_limits<double>::infinity(), min},
        {-2147483647.5, -2147483647},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(saturate_to_i32(c.value), c.expected);
    }
    // 10.5 * 2.0 is 21 and -3.2 * 2.0 is -6.4, cut to -6: the scale is applied first and the
    // fraction dropped afterwards.
    EXPECT_EQ(drag_offset(10.5f, -3.2f, 2.0), (PhysicalPoint{21, -6}));
    // Both sums leave the 32-bit range by a few units and must stop at the limits, not wrap around
    // to the other side.
    EXPECT_EQ(moved_by({max - 1, min + 1}, {5, -5}), (PhysicalPoint{max, min}));
    EXPECT_EQ(moved_by({100, 200}, {21, -6}), (PhysicalPoint{121, 194}));
}

TEST(WindowChrome, DraggingTheTitleBarMovesTheWindowAndMinimiseWorks) {
    WindowHarness ui;
    register_chrome_handlers(ui.window(), WeakWindow(ui.shared()));
    ui.quick().setPosition(100, 100);
    process_events(20);
    // Read back after the events instead of assuming 100, 100, since the window system may place
    // the window elsewhere.
    const QPoint start = ui.quick().position();

    QTest::mousePress(&ui.quick(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 20));
    // From the press at 200, 20 this is a movement of 12 to the right and 7 down, the shift
    // expected of the window below.
    QTest::mouseMove(&ui.quick(), QPoint(212, 27));
    // The window has moved under the pointer, which is back at the press point.
    QTest::mouseRelease(&ui.quick(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 20));
    EXPECT_TRUE(wait_until([&] { return ui.quick().position() == start + QPoint(12, 7); }))
        << ui.quick().position().x() << "," << ui.quick().position().y();

    ui.click(ui.item("minimizeButton"));
    EXPECT_TRUE(wait_until([&] { return ui.quick().windowState() == Qt::WindowMinimized; }));
}

// Run at the screen's scale (also registered at 2.0): each call moves by its
// own truncated offset in physical pixels, and moves add up without drift
// even where Qt can place the window only on even physical pixels.
TEST(WindowChrome, DragMovesByTheTruncatedPhysicalOffsetAtTheScreensScale) {
    WindowHarness ui;
    register_chrome_handlers(ui.window(), WeakWindow(ui.shared()));
    ui.quick().setPosition(100, 100);
    process_events(20);
    const double scale = ui.window().scale_factor();
    const PhysicalPoint start = ui.window().physical_position();
    // Truncated per move, before multiplying. At scale 1 a step is 10, -3 and three moves give 30,
    // -9, not the 31 that one cut of 31.5 would give; at scale 2 the step is 21, -6.
    const PhysicalPoint step{static_cast<std::int32_t>(10.5 * scale),
                             static_cast<std::int32_t>(-3.2 * scale)};
    SCOPED_TRACE("scale " + std::to_string(scale));

    for (int moves = 1; moves <= 3; ++moves) {
        QMetaObject::invokeMethod(&ui.quick(), "window_drag", Q_ARG(double, 10.5),
                                  Q_ARG(double, -3.2));
        // Counted from the start and not from the last reading, so a rounding error carried from
        // one move to the next would be caught.
        const PhysicalPoint wanted{start.x + moves * step.x, start.y + moves * step.y};
        EXPECT_TRUE(wait_until([&] { return ui.window().physical_position() == wanted; }))
            << moves << ": " << ui.window().physical_position().x << ","
            << ui.window().physical_position().y;
        // The window itself is on the nearest logical pixel.
        const QPoint logical = ui.quick().position();
        // Half a logical pixel is scale / 2 physical ones. At scale 2 an odd physical position
        // lies between two logical pixels, so the window may be off by 1, but no more.
        EXPECT_LE(std::abs(logical.x() * scale - wanted.x), scale / 2) << moves;
        EXPECT_LE(std::abs(logical.y() * scale - wanted.y), scale / 2) << moves;
    }
}

}  // namespace
}  // namespace kestrin::shell
