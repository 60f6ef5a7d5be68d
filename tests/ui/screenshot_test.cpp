// Writes a PNG of every page state under the build folder, for review by eye
// against the window's design. Also checks that the symbol glyphs are drawn.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <functional>
#include <system_error>

#include "readable_message.h"
#include "sync/space_check.h"
#include "ui_harness.h"

namespace kestrin::testing {
namespace {

// Some pixel inside the item's box differs from `background`: the glyph drew.
bool draws_something(const QImage& image, QQuickItem* item, QColor background) {
    // The mapped box is used directly as pixel coordinates, which holds when the picture has one
    // pixel per scene unit, as the 900 by 560 size check in EveryPageState expects.
    const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    // Edges are truncated to whole pixels: a box from 10.6 to 20.4 is scanned from 10 to 19. A box
    // with no width or height is never scanned, so the result is false.
    for (int y = static_cast<int>(box.top()); y < static_cast<int>(box.bottom()); ++y) {
        for (int x = static_cast<int>(box.left()); x < static_cast<int>(box.right()); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Summing the three channel differences ignores faint blending. Against #0b0c0f (11,
            // 12, 15), a pixel of (31, 32, 35) sums to 60 and does not count, while (32, 32, 35)
            // sums to 61 and does.
            if (std::abs(pixel.red() - background.red()) +
                    std::abs(pixel.green() - background.green()) +
                    std::abs(pixel.blue() - background.blue()) >
                60) {
                return true;
            }
        }
    }
    return false;
}

// One picture: `name` becomes both the file name and the failure trace, and `prepare` brings a
// freshly opened window to the state.
struct Shot {
    const char* name;
    // Must return void, because the ASSERT macros used inside the steps expand to a plain return.
    std::function<void(WindowHarness&)> prepare;
};

void show_login(WindowHarness& ui) {
    ui.window().set_page(1);
    // Polls with try_item, since item() would record a test failure on each miss. The wait also
    // runs the event loop, so the page can come up before its fields are used.
    ASSERT_TRUE(wait_until([&] { return ui.try_item("loginPage") != nullptr; }));
    ui.window().set_username_value("ana");
    ui.window().set_remember_me(true);
    // Focus is given by a real click on the box's inner input, so it must come before the typing,
    // which is sent to the window as key events.
    ui.focus_input("passwordBox");
    ui.type("secreto");
    // The click left the pointer over the password box; moving it off keeps hover styling out of
    // the picture.
    ui.hover_away();
}

// A folder the sync cannot write, as the window shows it: what to do first,
// the folder and the system's reason (in Spanish) after.
void show_unwritable_folder(WindowHarness& ui) {
    // The error code is built by hand, so the message needs no read-only disk and no such folder
    // on the test machine.
    ui.window().set_sync_status(shell::readable_message(
        sync::unwritable_folder_message("/home/ana/.local/share/Kestrin Launcher/descargas/data",
                                        std::make_error_code(std::errc::read_only_file_system))));
    ui.window().set_sync_progress(0.0f);
    ui.window().set_sync_error(true);
    ASSERT_TRUE(wait_until([&] { return ui.try_item("retryButton") != nullptr; }));
    ui.hover_away();
}

void show_offline_login(WindowHarness& ui) {
    // show_login leaves the offline flag alone, so setting it first lasts through the page change.
    ui.window().set_sync_offline(true);
    show_login(ui);
}

TEST(Screenshots, EveryPageState) {
    const QDir dir(QStringLiteral(KESTRIN_SCREENSHOT_DIR));
    ASSERT_TRUE(dir.mkpath("."));

    const Shot shots[] = {
        {"sync",
         [](WindowHarness& ui) {
             ui.window().set_sync_status("Descargando textures.pak");
             ui.window().set_sync_progress(0.42f);
         }},
        {"sync-error",
         [](WindowHarness& ui) {
             ui.window().set_sync_status(
                 "checksum mismatch for textures.pak: expected 3f2a…, got 9b1c…");
             ui.window().set_sync_progress(0.42f);
             ui.window().set_sync_error(true);
         }},
        {"sync-error-unwritable", show_unwritable_folder},
        // Its whole text, reached with Tab.
        {"sync-error-unwritable-details",
         [](WindowHarness& ui) {
             show_unwritable_folder(ui);
             // Tab is pressed at most 16 times, so a focus order that never reaches the text ends
             // the loop instead of hanging the test.
             for (int i = 0; i < 16 && !ui.item("syncStatus")->hasActiveFocus(); ++i) {
                 ui.press_key(Qt::Key_Tab);
             }
         }},
        {"login-idle", show_login},
        {"login-offline", show_offline_login},
        // After a wrong password: the error, the password selected, the sign.
        {"login-error-offline",
         [](WindowHarness& ui) {
             show_offline_login(ui);
             // Going busy and back to idle stands for a finished login attempt. The "login-error"
             // shot shows the same message without this step.
             ui.window().set_is_loading(true);
             ui.window().set_is_loading(false);
             ui.window().set_status_is_error(true);
             ui.window().set_status_message("Error 401: Credenciales inválidas");
         }},
        {"login-busy",
         [](WindowHarness& ui) {
             show_login(ui);
             ui.window().set_is_loading(true);
         }},
        {"login-error",
         [](WindowHarness& ui) {
             show_login(ui);
             ui.window().set_status_is_error(true);
             ui.window().set_status_message("Error 401: Credenciales inválidas");
         }},
        {"login-launch-error",
         [](WindowHarness& ui) {
             show_login(ui);
             ui.window().set_status_is_error(true);
             ui.window().set_status_offers_repair(true);
             ui.window().set_status_message(
                 "No se pudo lanzar el juego "
                 "'C:\\Users\\ana\\AppData\\Roaming\\dunmere\\client\\bin\\game.exe': "
                 "El sistema no puede encontrar el archivo especificado.");
         }},
        {"login-restored",
         [](WindowHarness& ui) {
             show_login(ui);
             // The error flag is not set here, so the window gets this text as an ordinary status.
             ui.window().set_status_message(
                 "Archivos restaurados: 2 del cliente del juego y textures.pak");
         }},
        {"settings-error",
         [](WindowHarness& ui) {
             ui.window().set_language_model({"English (US)", "Español (España)"});
             // A relative path, to agree with the message below, which is set directly and not
             // produced by validating this value.
             ui.window().set_download_dir_value("juegos/kestrin");
             ui.window().set_page(2);
             ASSERT_TRUE(wait_until([&] { return ui.try_item("settingsPage") != nullptr; }));
             ui.window().set_settings_error("La ruta debe ser absoluta");
             ui.hover_away();
         }},
        {"settings-saved",
         [](WindowHarness& ui) {
             ui.window().set_language_model({"English (US)", "Español (España)"});
             ui.window().set_download_dir_value("/home/ana/Juegos/Kestrin");
             ui.window().set_page(2);
             ASSERT_TRUE(wait_until([&] { return ui.try_item("settingsPage") != nullptr; }));
             ui.window().set_settings_saved(true);
             ui.hover_away();
         }},
    };

    for (const auto& shot : shots) {
        // Declared before the window so that it outlives it: the harness destructor reports QML
        // warnings, and those failures then still carry the shot's name.
        SCOPED_TRACE(shot.name);
        WindowHarness ui;
        shot.prepare(ui);
        // Let the glides and colour transitions settle before the picture.
        process_events(600);
        const QImage image = ui.grab();
        // A null picture ends the whole test, as nothing after it could be checked; the EXPECT
        // checks below let the remaining shots run.
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(900, 560));
        EXPECT_TRUE(image.save(dir.filePath(QString("%1.png").arg(shot.name)), "PNG"));

        // The close button is required in every state, hence item(); the glyphs below belong to
        // some pages only, hence try_item(). Each colour is the one behind its glyph and must
        // follow the design: if they drift apart by more than 60, a missing glyph would pass.
        EXPECT_TRUE(draws_something(image, ui.item("closeButtonLabel"), QColor("#0b0c0f")));
        if (auto* gear = ui.try_item("settingsButtonLabel")) {
            EXPECT_TRUE(draws_something(image, gear, QColor("#14161b")));
        }
        if (auto* mark = ui.try_item("rememberMark")) {
            EXPECT_TRUE(draws_something(image, mark, QColor("#6d28d9")));
        }
        if (auto* row = ui.try_item("languageRow1")) {
            // Searching from the row, not the window, keeps the check to this row's own mark.
            EXPECT_TRUE(draws_something(image, find_item(row, "checkMark"), QColor("#1c1230")));
        }
        if (auto* back = ui.try_item("backArrow")) {
            EXPECT_TRUE(draws_something(image, back, QColor("#0b0c0f")));
        }
    }
}

// Run once per screen by ctest (KESTRIN_TEST_SCREEN, see ui_harness.h): the
// window lies inside the screen's available area with its close button
// reachable, and a picture of the login page at that scale is written.
TEST(Screenshots, SmallScaledScreen) {
    // The harness reads the same variable when it first creates the application, once per process,
    // so each screen needs its own run.
    const QString screen = qEnvironmentVariable("KESTRIN_TEST_SCREEN");
    if (screen.isEmpty()) GTEST_SKIP() << "run by ctest with KESTRIN_TEST_SCREEN";
    WindowHarness ui;
    show_login(ui);
    process_events(600);
    QQuickWindow& window = ui.quick();
    const QRect available = window.screen()->availableGeometry();
    EXPECT_TRUE(available.contains(window.geometry()))
        << window.geometry().x() << "," << window.geometry().y() << " " << window.geometry().width()
        << "x" << window.geometry().height();
    const QRectF inside(0, 0, window.width(), window.height());
    for (const char* name : {"closeButton", "minimizeButton", "submitButton", "settingsButton"}) {
        SCOPED_TRACE(name);
        QQuickItem* item = ui.item(name);
        // mapRectToScene applies any scaling of the item's ancestors, so the box is compared where
        // it is really drawn.
        EXPECT_TRUE(
            inside.contains(item->mapRectToScene(QRectF(0, 0, item->width(), item->height()))));
    }
    // The close button still works where the content is scaled down.
    bool quit = false;
    ui.window().on_quit_requested([&] { quit = true; });
    ui.click(ui.item("closeButton"));
    EXPECT_TRUE(quit);

    const QDir dir(QStringLiteral(KESTRIN_SCREENSHOT_DIR));
    ASSERT_TRUE(dir.mkpath("."));
    QString file = QStringLiteral("scale-%1.png").arg(screen);
    file.replace('@', '-');
    EXPECT_TRUE(ui.grab().save(dir.filePath(file), "PNG"));
}

}  // namespace
}  // namespace kestrin::testing
