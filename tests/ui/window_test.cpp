// The window as a player sees and uses it: the real QML, offscreen, driven by
// pointer and keys.

#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetricsF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <string>
#include <vector>

#include "status_bridge.h"
#include "sync_worker.h"
#include "ui_harness.h"

namespace kestrin::testing {
namespace {

using shell::AppWindow;

// Every callback, recorded as text in the order fired.
struct Recorder {
    // Tests compare the whole list, so a missing callback, a repeated one, a wrong order or an
    // unexpected extra one fails the same comparison.
    std::vector<std::string> calls;
    // The window's language_index at the moment settings_language_changed fired.
    int language_index_at_call = -100;

    // The handlers hold `this`, so a Recorder has to stay at one address for as long as the window
    // may call them. Copying or moving one would leave the window writing into the old object.
    explicit Recorder(AppWindow& window) {
        window.on_window_drag_begin([this] { calls.push_back("drag_begin"); });
        // The distances are cut to whole numbers before they become text, so a move of 15 by -4
        // reads "drag(15,-4)" and not "drag(15.000000,-4.000000)".
        window.on_window_drag([this](float dx, float dy) {
            calls.push_back("drag(" + std::to_string(static_cast<int>(dx)) + "," +
                            std::to_string(static_cast<int>(dy)) + ")");
        });
        window.on_minimize_requested([this] { calls.push_back("minimize"); });
        window.on_quit_requested([this] { calls.push_back("quit"); });
        window.on_sync_retry_requested([this] { calls.push_back("retry"); });
        window.on_sync_repair_requested([this] { calls.push_back("repair"); });
        // The bar between the two values makes spaces at either end visible: user " ana!" with
        // password "p w " is recorded as "login( ana!|p w )".
        window.on_login_requested([this](const std::string& user, const std::string& password) {
            calls.push_back("login(" + user + "|" + password + ")");
        });
        window.on_settings_download_dir_changed(
            [this](const std::string& path) { calls.push_back("folder(" + path + ")"); });
        // Reads the window's own index while the callback runs, not afterwards. That lets a test
        // prove that the window had stored the new index before it told its listener; -100 remains
        // when the callback never ran.
        window.on_settings_language_changed([this, &window](int index) {
            language_index_at_call = window.language_index();
            calls.push_back("language(" + std::to_string(index) + ")");
        });
    }
};

// Googletest builds a new fixture for each test, so a test starts with a fresh window on page 0
// and an empty call list.
class WindowTest : public ::testing::Test {
  protected:
    // Must stay declared before `recorder`: members are initialised in declaration order, and the
    // recorder registers its handlers on this harness's window.
    WindowHarness ui;
    Recorder recorder{ui.window()};

    // Sets the page directly, without going through any button, then waits until the page's item
    // can be found. The ASSERT returns from this helper only; the calling test carries on after a
    // failure here.
    void open_login_page() {
        ui.window().set_page(1);
        ASSERT_TRUE(wait_until([&] { return ui.try_item("loginPage") != nullptr; }));
    }
    void open_settings_page() {
        ui.window().set_page(2);
        ASSERT_TRUE(wait_until([&] { return ui.try_item("settingsPage") != nullptr; }));
    }
    // The item whose width follows the progress with an animation, and which is not cut: it can be
    // wider than the track or negative. The part a player sees is "progressFillShape". It is
    // looked up anew on each call.
    QQuickItem* fill() { return ui.item("progressFill"); }
};

TEST_F(WindowTest, StartsWithTheDefaultsOfItsPublicSurface) {
    AppWindow& w = ui.window();
    EXPECT_EQ(w.page(), 0);
    EXPECT_FALSE(w.is_loading());
    EXPECT_FALSE(w.remember_me());
    EXPECT_EQ(w.username_value(), "");
    EXPECT_EQ(w.status_message(), "");
    EXPECT_FALSE(w.status_is_error());
    EXPECT_EQ(w.sync_status(), "Verificando versión...");
    EXPECT_EQ(w.sync_progress(), 0.0f);
    EXPECT_FALSE(w.sync_error());
    EXPECT_EQ(w.download_dir_value(), "");
    EXPECT_EQ(w.settings_error(), "");
    EXPECT_EQ(w.language_model(), (std::vector<std::string>{"English (US)", "Español (España)"}));
    // Index 1 selects "Español (España)", which matches the Spanish default status text checked
    // above.
    EXPECT_EQ(w.language_index(), 1);

    // The password is not part of the surface.
    EXPECT_FALSE(ui.quick().property("password_value").isValid());

    EXPECT_EQ(ui.quick().title(), "Kestrin Launcher");
    EXPECT_TRUE(ui.quick().flags().testFlag(Qt::FramelessWindowHint));
    // The minimum equals the starting size, so the window opens as small as it may ever be. The
    // layout tests below rely on 900 by 560.
    EXPECT_EQ(ui.quick().minimumSize(), QSize(900, 560));
    EXPECT_EQ(ui.quick().size(), QSize(900, 560));
    EXPECT_FALSE(ui.quick().icon().isNull());
}

TEST_F(WindowTest, FirstFrameShowsTheSyncPage) {
    ASSERT_NE(ui.try_item("syncPage"), nullptr);
    EXPECT_EQ(ui.text_of("syncStatus"), "Verificando versión...");
    EXPECT_EQ(ui.text_of("syncPercent"), "0%");
    EXPECT_EQ(fill()->width(), 0.0);
    // At zero progress the coloured shape is hidden altogether, not just drawn with no width.
    EXPECT_FALSE(ui.visible("progressFillShape"));
    // The retry button sits behind a loader that is inactive without an error, so "retryButton"
    // does not exist yet. Tests look for it with try_item, since item() would fail the test.
    EXPECT_FALSE(ui.item("retryLoader")->property("active").toBool());
    EXPECT_EQ(ui.color_of("syncStatus"), QColor("#9aa1ae"));
}

// The track is 320 wide, so the fill is progress times 320 and the visible shape is that value
// held between 0 and 320. A progress of 1.5 gives a fill of 480 but a shape of 320, while the text
// still says "150%".
TEST_F(WindowTest, PercentageRoundsHalvesAwayFromZeroAndFillIsCutToTheTrack) {
    struct Case {
        float progress;
        const char* percent;
        double visible_fill;
    };
    // The halves are chosen to be exact in binary: 0.125 is 12.5 percent and becomes 13, and
    // -0.125 becomes -13. -0.004 is -0.4 percent, which must read "0%" without a minus sign.
    const Case cases[] = {
        {0.125f, "13%", 40.0},  {0.25f, "25%", 80.0}, {1.0f, "100%", 320.0}, {1.5f, "150%", 320.0},
        {-0.125f, "-13%", 0.0}, {-0.004f, "0%", 0.0}, {0.0f, "0%", 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percent);
        ui.window().set_sync_progress(c.progress);
        EXPECT_EQ(ui.text_of("syncPercent"), c.percent);
        QQuickItem* shape = ui.item("progressFillShape");
        // The fill glides to its new width, so the shape can be checked only once it has arrived.
        // The comparison is exact: the float is widened to double before the multiplication, and
        // the window has to arrive at the same number.
        ASSERT_TRUE(wait_until([&] { return fill()->width() == c.progress * 320.0; }));
        EXPECT_EQ(shape->width(), c.visible_fill);
    }
}

TEST_F(WindowTest, FillGlidesWhileThePercentageChangesAtOnce) {
    ui.window().set_sync_progress(0.9f);
    EXPECT_EQ(ui.text_of("syncPercent"), "90%");
    // Read straight after the change, while the glide is still under way. The text one line above
    // has already reached its final value.
    EXPECT_LT(fill()->width(), 0.9 * 320.0);
    // Needs 0.9f and not 0.9: the progress is a float, and 0.9f widened to double is slightly
    // below 0.9. The end width is therefore a little under 288, and an exact comparison with 0.9 *
    // 320.0 would never hold.
    ASSERT_TRUE(wait_until([&] { return fill()->width() == 0.9f * 320.0; }));

    // A reset slides back too.
    ui.window().set_sync_progress(0.0f);
    EXPECT_EQ(ui.text_of("syncPercent"), "0%");
    EXPECT_GT(fill()->width(), 0.0);
    ASSERT_TRUE(wait_until([&] { return fill()->width() == 0.0; }));
}

TEST_F(WindowTest, SyncErrorShowsRetryWhoseClickFiresOnce) {
    ui.window().set_sync_status("Algo falló");
    ui.window().set_sync_error(true);
    // The button is created by the loader when the error is set, so it has to be waited for before
    // anything can click it.
    ASSERT_TRUE(wait_until([&] { return ui.try_item("retryButton") != nullptr; }));
    EXPECT_EQ(ui.color_of("syncStatus"), QColor("#f87171"));
    ui.window().set_sync_progress(0.5f);
    EXPECT_EQ(ui.color_of("progressFillShape"), QColor("#ef4444"));

    ui.click(ui.item("retryButton"));
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"retry"});
    // The page changes nothing by itself.
    EXPECT_TRUE(ui.window().sync_error());
    // The click only reports the wish to retry. Error and text stay until the handler changes
    // them, so the button is still there and a second click fires again.
    EXPECT_EQ(ui.text_of("syncStatus"), "Algo falló");

    ui.click(ui.item("retryButton"));
    EXPECT_EQ(recorder.calls.size(), 2u);

    ui.window().set_sync_error(false);
    // Checked without a wait: clearing the error has to take the button out of the item tree at
    // once.
    EXPECT_EQ(ui.try_item("retryButton"), nullptr);
    EXPECT_EQ(ui.color_of("syncStatus"), QColor("#9aa1ae"));
    EXPECT_EQ(ui.color_of("progressFillShape"), QColor("#6d28d9"));
}

// A failure that asks for another download folder can be acted on from the
// failed page: its gear opens the settings, and "Volver", "←" and Escape all
// come back to it, with "Reintentar" focused for the next try.
TEST_F(WindowTest, AFailedSyncOpensTheSettingsAndComesBackToRetry) {
    const std::string failure =
        "No se puede escribir en la carpeta /juegos (Read-only file system).";
    ui.window().set_sync_status(failure);
    ui.window().set_sync_error(true);
    ASSERT_TRUE(wait_until([&] { return ui.try_item("retryButton") != nullptr; }));
    // The button takes the focus by itself when it appears, so Enter retries without a click
    // first.
    EXPECT_TRUE(ui.item("retryButton")->hasActiveFocus());
    // The two buttons and the gap of 8 between them fill exactly the 320 of the progress track.
    EXPECT_EQ(ui.item("retryButton")->width() + 8 + ui.item("syncSettingsButton")->width(), 320.0);

    // Each entry is either a control to click, with Key_unknown as a filler, or an empty name with
    // the key to press. The loop below tells them apart by the key.
    const std::pair<const char*, Qt::Key> ways_back[] = {
        {"volverButton", Qt::Key_unknown}, {"backArrow", Qt::Key_unknown}, {"", Qt::Key_Escape}};
    for (const auto& [control, key] : ways_back) {
        SCOPED_TRACE(std::string(control) + std::to_string(key));
        recorder.calls.clear();
        // Puts an old error in place first, so that the empty settings_error checked below proves
        // that opening the page cleared it.
        ui.window().set_settings_error("La ruta debe ser absoluta");
        ui.click(ui.item("syncSettingsButton"));
        ASSERT_TRUE(wait_until([&] { return ui.try_item("settingsPage") != nullptr; }));
        EXPECT_EQ(ui.window().page(), 2);
        EXPECT_EQ(ui.window().settings_error(), "");
        // The arrow's accessible name depends on the page the settings were opened from: here the
        // sync page, at the end of this test the login page.
        EXPECT_EQ(ui.item("backArrow")->property("accessibleName").toString(),
                  QString::fromUtf8("Volver a la actualización"));
        ui.focus_input("folderBox");
        // Selects the text already in the field, so the typing replaces it. Without this "/otra"
        // would be added to the old text and the recorded folder would differ.
        QTest::keyClick(&ui.quick(), Qt::Key_A, Qt::ControlModifier);
        ui.type("/otra");
        ui.press_key(Qt::Key_Return);

        if (key == Qt::Key_Escape) {
            ui.press_key(key);
        } else {
            ui.click(ui.item(control));
        }
        ASSERT_TRUE(wait_until([&] { return ui.try_item("syncPage") != nullptr; }));
        EXPECT_EQ(ui.window().page(), 0);
        ASSERT_TRUE(wait_until([&] { return ui.try_item("retryButton") != nullptr; }));
        EXPECT_TRUE(ui.item("retryButton")->hasActiveFocus());
        // The failure text has to survive the visit to the settings, since nothing sends it again.
        EXPECT_EQ(ui.window().sync_status(), failure);
        // Enter goes to whichever item has the focus, so a recorded "retry" also proves that the
        // focus works. The list was cleared at the start of the round and must hold the folder
        // first, then the retry.
        ui.press_key(Qt::Key_Return);
        EXPECT_EQ(recorder.calls, (std::vector<std::string>{"folder(/otra)", "retry"}));
    }

    // Once the sync has moved on, the login page's gear leads back to it again.
    ui.window().set_sync_error(false);
    open_login_page();
    // Opened from the login page this time, so "Volver" must lead there and not to the sync page
    // of the earlier rounds.
    ui.click(ui.item("settingsButton"));
    ASSERT_TRUE(wait_until([&] { return ui.try_item("settingsPage") != nullptr; }));
    EXPECT_EQ(ui.item("backArrow")->property("accessibleName").toString(),
              QString::fromUtf8("Volver al inicio de sesión"));
    ui.click(ui.item("volverButton"));
    ASSERT_TRUE(wait_until([&] { return ui.try_item("loginPage") != nullptr; }));
}

// The run's total as the sync worker hands it to the window: through the
// status bridge, applied to the real window. It sits under the bar and its
// percentage, which keep their own texts, and is hidden while unknown.
TEST_F(WindowTest, RunTotalLineUnderTheBarHiddenWithoutSizes) {
    // Updates go straight into the window, as in the program. The other two callbacks do nothing,
    // so a delay requested through the first of them takes no time in the test.
    shell::SyncStatusBridge bridge(
        [this](shell::SyncPageUpdate update) { shell::apply(update, ui.window()); },
        [](std::chrono::milliseconds) {}, [](std::string_view) {});
    EXPECT_FALSE(ui.visible("syncTotals"));

    // Without sizes the run sends only its per-pack events.
    bridge.on_event(sync::Downloading{"maps.pak", 512, 2048});
    EXPECT_FALSE(ui.visible("syncTotals"));
    EXPECT_EQ(ui.text_of("syncStatus"), "Descargando maps.pak");

    struct Row {
        sync::RunProgress event;
        const char* line;
    };
    // The three numbers are bytes done, total bytes and bytes per second. 888 MB left at 18.4 MB/s
    // is 48.3 seconds, rounded up to 49; 1088 MB left is 59.1, rounded up to 60 and shown as "1
    // min". Without a speed, rate and time are both left out; with nothing left to fetch, only the
    // time is.
    const Row rows[] = {
        {{0, 1'200'000'000, 0}, "0 B de 1,2 GB"},
        {{312'000'000, 1'200'000'000, 18'400'000}, "312 MB de 1,2 GB · 18,4 MB/s · quedan 49 s"},
        {{312'000'000, 1'400'000'000, 18'400'000}, "312 MB de 1,4 GB · 18,4 MB/s · quedan 1 min"},
        {{1'200'000'000, 1'200'000'000, 9'000'000}, "1,2 GB de 1,2 GB · 9,0 MB/s"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        bridge.on_event(row.event);
        EXPECT_TRUE(ui.visible("syncTotals"));
        EXPECT_EQ(ui.text_of("syncTotals").toStdString(), row.line);
    }
    // The totals have their own line: four of these events must leave the pack's status text and
    // percentage untouched.
    EXPECT_EQ(ui.text_of("syncStatus"), "Descargando maps.pak");
    EXPECT_EQ(ui.text_of("syncPercent"), "25%");
    QQuickItem* percent = ui.item("syncPercent");
    QQuickItem* line = ui.item("syncTotals");
    process_events();  // the column places its rows on the next polish
    // Both points are turned into scene coordinates, since the y of two items can be compared
    // directly only when they share a parent.
    EXPECT_GE(line->mapToScene({0, 0}).y(), percent->mapToScene({0, percent->height()}).y());
    const QFontMetricsF metrics(line->property("font").value<QFont>());
    EXPECT_LE(metrics.horizontalAdvance(ui.text_of("syncTotals")), line->width());

    // A failure stands alone, and a retry starts without a total.
    bridge.on_event(sync::SyncError{"GET x returned 503 Service Unavailable", true});
    EXPECT_FALSE(ui.visible("syncTotals"));
}

TEST_F(WindowTest, TypingUpdatesTheUserNameAndEnterOrSubmitLogsIn) {
    open_login_page();
    ui.focus_input("usernameBox");
    // The leading space is deliberate input: the name reaches the window and the login callback
    // untrimmed.
    ui.type(" ana");
    EXPECT_EQ(ui.window().username_value(), " ana");
    ui.type("!");
    EXPECT_EQ(ui.window().username_value(), " ana!");
    EXPECT_TRUE(recorder.calls.empty());

    ui.focus_input("passwordBox");
    ui.type("p w ");
    EXPECT_TRUE(recorder.calls.empty());
    ui.press_key(Qt::Key_Return);
    ui.focus_input("usernameBox");
    // Key_Enter is the keypad's key and Key_Return the main one. Both have to submit, and from
    // either field.
    ui.press_key(Qt::Key_Enter);
    ui.click(ui.item("submitButton"));
    // Three submits, one from each field and one from the button, carry the same two values.
    // Typing alone fired nothing.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"login( ana!|p w )", "login( ana!|p w )",
                                                        "login( ana!|p w )"}));
}

TEST_F(WindowTest, WhileLoadingNothingFiresButTheCheckBoxToggles) {
    open_login_page();
    ui.focus_input("usernameBox");
    ui.type("ana");
    // Set after "ana" was typed, so the later checks can tell that the name was kept and the "x"
    // was refused.
    ui.window().set_is_loading(true);
    EXPECT_EQ(ui.text_of("submitButtonLabel"), "Conectando...");

    ui.focus_input("usernameBox");
    ui.type("x");
    ui.press_key(Qt::Key_Return);
    ui.focus_input("passwordBox");
    ui.press_key(Qt::Key_Return);
    ui.click(ui.item("submitButton"));
    ui.click(ui.item("settingsButton"));
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(ui.window().username_value(), "ana");
    // The gear was clicked too, so the page number proves that the settings cannot be opened
    // during a login.
    EXPECT_EQ(ui.window().page(), 1);

    ui.click(ui.item("rememberBox"));
    EXPECT_TRUE(ui.window().remember_me());

    ui.window().set_is_loading(false);
    EXPECT_EQ(ui.text_of("submitButtonLabel"), "Entrar al mundo");
    ui.click(ui.item("submitButton"));
    // An empty password does not stop the submit: the window passes it on as it is.
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"login(ana|)"});
}

TEST_F(WindowTest, PlaceholdersFollowTheFieldText) {
    open_login_page();
    // Both boxes hold an item named "placeholder", so the search starts from the given box. A
    // search from the window's root could return the other one.
    auto placeholder = [&](const char* box) {
        return find_item(ui.item(box), "placeholder")->isVisible();
    };
    EXPECT_TRUE(placeholder("usernameBox"));
    EXPECT_TRUE(placeholder("passwordBox"));

    ui.focus_input("usernameBox");
    ui.type("a");
    EXPECT_FALSE(placeholder("usernameBox"));
    EXPECT_TRUE(placeholder("passwordBox"));
    ui.press_key(Qt::Key_Backspace);
    EXPECT_TRUE(placeholder("usernameBox"));

    // Set from code instead of typed: the field must take the text and hide its placeholder just
    // as it does for keys.
    ui.window().set_username_value("remembered");
    EXPECT_EQ(ui.input_text("usernameBox"), "remembered");
    EXPECT_FALSE(placeholder("usernameBox"));
    ui.window().set_username_value("");
    EXPECT_TRUE(placeholder("usernameBox"));
}

TEST_F(WindowTest, OnlyTheBoxTogglesRememberMe) {
    open_login_page();
    // A click on the label beside the box changes nothing, unlike the usual check box.
    ui.click(ui.item("rememberLabel"));
    EXPECT_FALSE(ui.window().remember_me());
    ui.click(ui.item("rememberBox"));
    EXPECT_TRUE(ui.window().remember_me());
    EXPECT_TRUE(ui.visible("rememberMark"));
    ui.click(ui.item("rememberBox"));
    EXPECT_FALSE(ui.window().remember_me());
    EXPECT_FALSE(ui.visible("rememberMark"));
}

TEST_F(WindowTest, StatusMessageLineAppearsColouredAndCloses) {
    open_login_page();
    QQuickItem* buttons = ui.item("buttonRow");
    // Remembered so that the test can see the row move down for the message and return to exactly
    // this place.
    const double buttons_y = buttons->y();
    EXPECT_FALSE(ui.visible("statusMessage"));

    ui.window().set_status_message("Conectado");
    EXPECT_TRUE(ui.visible("statusMessage"));
    EXPECT_EQ(ui.color_of("statusMessage"), QColor("#c4b5fd"));
    // Visibility changes at once, but the layout moves the row later, in the event loop, so the
    // position needs a wait.
    EXPECT_TRUE(wait_until([&] { return buttons->y() > buttons_y; }));

    ui.window().set_status_is_error(true);
    EXPECT_EQ(ui.color_of("statusMessage"), QColor("#f87171"));

    ui.window().set_status_message("");
    EXPECT_FALSE(ui.visible("statusMessage"));
    EXPECT_TRUE(wait_until([&] { return buttons->y() == buttons_y; }));
}

// A game that could not start: the error offers "Reparar archivos", which
// Tab reaches and Enter or a click fires; a busy page or another kind of
// error offers nothing.
TEST_F(WindowTest, ALaunchErrorOffersTheRepairByPointerAndByKey) {
    open_login_page();
    ui.window().set_status_is_error(true);
    ui.window().set_status_message("No se pudo lanzar el juego '/j/client/bin/game': No such file");
    // An error alone offers the details to copy but no repair. The repair needs the separate flag
    // set below.
    EXPECT_FALSE(ui.visible("loginRepairButton"));
    EXPECT_TRUE(ui.visible("loginCopyDetails"));

    ui.window().set_status_offers_repair(true);
    ASSERT_TRUE(ui.visible("loginRepairButton"));
    EXPECT_EQ(ui.text_of("loginRepairButtonLabel"), QStringLiteral("Reparar archivos"));
    ui.click(ui.item("loginRepairButton"));
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"repair"});

    QQuickItem* repair = ui.item("loginRepairButton");
    ui.focus_input("passwordBox");
    // Presses Tab until the button has the focus, six times at most. The limit keeps the loop
    // finite when the button cannot be reached; the ASSERT after it then reports that.
    for (int tab = 0; tab < 6 && !repair->hasActiveFocus(); ++tab) ui.press_key(Qt::Key_Tab);
    ASSERT_TRUE(repair->hasActiveFocus());
    ui.press_key(Qt::Key_Return);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"repair", "repair"}));

    ui.window().set_is_loading(true);
    ui.click(repair);
    EXPECT_EQ(recorder.calls.size(), 2u);
    ui.window().set_is_loading(false);
    // The offer flag is still true here, so the button disappears because the message is no longer
    // an error: it needs both.
    ui.window().set_status_is_error(false);
    EXPECT_FALSE(ui.visible("loginRepairButton"));
}

// What a repair restored replaces the launch error and its offer, in the
// window's language.
TEST_F(WindowTest, TheRepairsNoteReplacesTheLaunchErrorInEitherLanguage) {
    open_login_page();
    ui.window().set_status_is_error(true);
    ui.window().set_status_offers_repair(true);
    ui.window().set_status_message("No se pudo lanzar el juego '/j/client/bin/game': No such file");
    ASSERT_TRUE(ui.visible("loginRepairButton"));

    // Only the page and the note are filled in. Applying the update must also take back the error
    // state and the repair offer set above.
    shell::SyncPageUpdate done;
    done.page = 1;
    done.login_note = "Archivos restaurados: 2 del cliente del juego y a.pak, b.pak";
    shell::apply(done, ui.window());
    process_events(0);
    EXPECT_FALSE(ui.window().status_is_error());
    EXPECT_FALSE(ui.visible("loginRepairButton"));
    EXPECT_FALSE(ui.visible("loginCopyDetails"));
    EXPECT_EQ(ui.text_of("statusMessage"),
              QStringLiteral("Archivos restaurados: 2 del cliente del juego y a.pak, b.pak"));
    EXPECT_EQ(ui.color_of("statusMessage"), QColor("#c4b5fd"));

    struct Note {
        std::string spanish;
        const char* english;
    };
    // Covers the shapes a note can take: a count of client files or the whole client, with or
    // without pack names, packs alone, and nothing to repair. Names and the trailing "+2" must
    // pass through the translation unchanged.
    const Note notes[] = {
        {"Archivos restaurados: 2 del cliente del juego y a.pak, b.pak",
         "Files restored: 2 of the game client and a.pak, b.pak"},
        {"Archivos restaurados: el cliente del juego completo y a.pak",
         "Files restored: the whole game client and a.pak"},
        {"Archivos restaurados: 1 del cliente del juego", "Files restored: 1 of the game client"},
        {"Archivos restaurados: el cliente del juego completo",
         "Files restored: the whole game client"},
        {"Archivos restaurados: a.pak, b.pak, c.pak +2", "Files restored: a.pak, b.pak, c.pak +2"},
        {shell::kNothingToRepairText, "Repair complete: no file was missing or damaged"},
    };
    ui.window().set_text_language("en_US");
    for (const Note& note : notes) {
        SCOPED_TRACE(note.spanish);
        // The message is handed over in Spanish even while the window shows English: the window
        // translates it for display.
        ui.window().set_status_message(note.spanish);
        EXPECT_EQ(ui.text_of("statusMessage"), QString::fromUtf8(note.english));
    }
    // No message is set again here. The last note has to change back to Spanish on the language
    // switch alone, which works only if the Spanish original was kept.
    ui.window().set_text_language("es_ES");
    EXPECT_EQ(ui.text_of("statusMessage"), QString::fromUtf8(notes[5].spanish));
}

TEST_F(WindowTest, GearEmptiesTheSettingsErrorAndOpensSettings) {
    open_login_page();
    ui.window().set_settings_error("La ruta debe ser absoluta");
    ui.click(ui.item("settingsButton"));
    ASSERT_TRUE(wait_until([&] { return ui.try_item("settingsPage") != nullptr; }));
    EXPECT_EQ(ui.window().page(), 2);
    EXPECT_EQ(ui.window().settings_error(), "");
    EXPECT_FALSE(ui.visible("settingsError"));
    // The page left behind is removed from the item tree, not just hidden, so its items cannot be
    // found while another page shows.
    EXPECT_EQ(ui.try_item("loginPage"), nullptr);
}

TEST_F(WindowTest, LanguageRowsSelectAndFire) {
    open_settings_page();
    // Looks the row up by name on each call. The rows are created anew when the model changes, so
    // a stored pointer would not last.
    auto row_selected = [&](int i) {
        return ui.item(QString("languageRow%1").arg(i))->property("selected").toBool();
    };
    auto row_text = [&](int i) {
        return ui.item(QString("languageRow%1").arg(i))->property("modelData").toString();
    };
    EXPECT_EQ(row_text(0), "English (US)");
    EXPECT_EQ(row_text(1), "Español (España)");
    EXPECT_FALSE(row_selected(0));
    EXPECT_TRUE(row_selected(1));

    ui.click(ui.item("languageRow0"));
    EXPECT_EQ(ui.window().language_index(), 0);
    // The callback saw the new index, so the window stores it before it fires.
    EXPECT_EQ(recorder.language_index_at_call, 0);
    EXPECT_TRUE(row_selected(0));
    EXPECT_FALSE(row_selected(1));
    EXPECT_NE(find_item(ui.item("languageRow0"), "checkMark"), nullptr);
    EXPECT_TRUE(find_item(ui.item("languageRow0"), "checkMark")->isVisible());
    // The row's background fades to its selected colour, so this check waits while the selection
    // itself was checked at once.
    ASSERT_TRUE(wait_until([&] { return ui.color_of("languageRow0") == QColor("#1c1230"); }));

    ui.click(ui.item("languageRow0"));
    // Clicking the row that is already selected fires again, so a handler has to cope with an
    // index that has not changed.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"language(0)", "language(0)"}));

    // A new model re-creates the rows; an index that matches no row selects none.
    ui.window().set_language_model({"Uno", "Dos", "Tres"});
    ui.window().set_language_index(7);
    EXPECT_EQ(row_text(2), "Tres");
    EXPECT_FALSE(row_selected(0) || row_selected(1) || row_selected(2));
    ui.click(ui.item("languageRow2"));
    // Rows made from a new model can be selected even though the index before the click matched
    // none of them.
    EXPECT_EQ(ui.window().language_index(), 2);

    ui.window().set_language_model({});
    EXPECT_EQ(ui.try_item("languageRow0"), nullptr);
}

TEST_F(WindowTest, FolderFieldFiresOnlyOnEnter) {
    // Set before the page exists, so the field has to pick the value up when it is created.
    ui.window().set_download_dir_value("/srv/games");
    open_settings_page();
    EXPECT_EQ(ui.input_text("folderBox"), "/srv/games");
    ui.focus_input("folderBox");
    QTest::keyClick(&ui.quick(), Qt::Key_End);
    ui.type("/k");
    // Typed text reaches download_dir_value with every key, but the callback waits for Enter. The
    // value alone does not tell whether a folder was accepted.
    EXPECT_EQ(ui.window().download_dir_value(), "/srv/games/k");
    EXPECT_TRUE(recorder.calls.empty());
    ui.press_key(Qt::Key_Return);
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"folder(/srv/games/k)"});

    // Emptied: the placeholder shows and Enter hands over the empty text.
    QTest::keyClick(&ui.quick(), Qt::Key_A, Qt::ControlModifier);
    ui.press_key(Qt::Key_Backspace);
    EXPECT_TRUE(find_item(ui.item("folderBox"), "placeholder")->isVisible());
    ui.press_key(Qt::Key_Return);
    // An empty text is not filtered out by the page: judging it is left to the handler.
    EXPECT_EQ(recorder.calls.back(), "folder()");

    // The logic restores the folder in force: the field shows it.
    ui.window().set_download_dir_value("/srv/games");
    EXPECT_EQ(ui.input_text("folderBox"), "/srv/games");
}

// A folder typed without Enter is not used, so leaving the page, however it
// is left, puts back the folder in force; an entered folder is confirmed.
TEST_F(WindowTest, AFolderNotEnteredIsPutBackOnLeavingAndASavedOneIsConfirmed) {
    // The shell's handler: the folder in force afterwards, and whether saved.
    std::string in_force = "/srv/games";
    ui.window().on_settings_download_dir_changed([&](const std::string& path) {
        // Stands for the handler's judgement: a path starting with "/" is taken over, anything
        // else leaves `in_force` as it was.
        const bool ok = path.starts_with("/");
        if (ok) in_force = path;
        ui.window().set_settings_error(ok ? "" : "La ruta debe ser absoluta");
        ui.window().set_settings_saved(ok);
        // Writes the folder in force back in both cases, which undoes a refused text. The
        // confirmation set just before must survive this write; only an edit by the player
        // withdraws it.
        ui.window().set_download_dir_value(in_force);
    });
    ui.window().set_download_dir_value(in_force);
    auto open_settings = [&] {
        // Goes through the login page and its gear, so that all three ways out lead back to the
        // login page.
        open_login_page();
        ui.click(ui.item("settingsButton"));
        ASSERT_TRUE(wait_until([&] { return ui.try_item("settingsPage") != nullptr; }));
    };
    auto type_folder = [&](const QString& text) {
        ui.focus_input("folderBox");
        QTest::keyClick(&ui.quick(), Qt::Key_A, Qt::ControlModifier);
        ui.type(text);
    };

    const std::pair<const char*, Qt::Key> ways_out[] = {
        {"volverButton", Qt::Key_unknown}, {"backArrow", Qt::Key_unknown}, {"", Qt::Key_Escape}};
    for (const auto& [control, key] : ways_out) {
        SCOPED_TRACE(std::string(control) + std::to_string(key));
        open_settings();
        type_folder("/otra/sin/enter");
        // The unconfirmed text is already in the window's value, so the check after leaving shows
        // that it was really put back and not merely never stored.
        EXPECT_EQ(ui.window().download_dir_value(), "/otra/sin/enter");
        if (key == Qt::Key_Escape) {
            ui.press_key(key);
        } else {
            ui.click(ui.item(control));
        }
        ASSERT_TRUE(wait_until([&] { return ui.try_item("loginPage") != nullptr; }));
        EXPECT_EQ(ui.window().download_dir_value(), "/srv/games");
        ui.click(ui.item("settingsButton"));
        ASSERT_TRUE(wait_until([&] { return ui.try_item("settingsPage") != nullptr; }));
        EXPECT_EQ(ui.input_text("folderBox"), "/srv/games");
        EXPECT_FALSE(ui.visible("savedNotice"));
    }

    // Entered: saved, confirmed, and kept on leaving; an edit withdraws the
    // confirmation, a refusal shows only the error.
    type_folder("/juegos");
    // Runs on the settings page that the last round of the loop left open.
    ui.press_key(Qt::Key_Return);
    EXPECT_TRUE(ui.visible("savedNotice"));
    EXPECT_EQ(ui.text_of("savedNotice"), QStringLiteral("Carpeta guardada"));
    ui.type("/x");
    EXPECT_FALSE(ui.visible("savedNotice"));
    type_folder("relativa");
    ui.press_key(Qt::Key_Return);
    EXPECT_FALSE(ui.visible("savedNotice"));
    EXPECT_TRUE(ui.visible("settingsError"));
    // "relativa" is refused, so the field returns to "/juegos", the last folder that was accepted,
    // and not to the "/juegos/x" that was typed but never entered.
    EXPECT_EQ(ui.input_text("folderBox"), "/juegos");
    type_folder("/juegos/nuevos");
    ui.press_key(Qt::Key_Return);
    EXPECT_TRUE(ui.visible("savedNotice"));
    ui.click(ui.item("volverButton"));
    ASSERT_TRUE(wait_until([&] { return ui.try_item("loginPage") != nullptr; }));
    EXPECT_EQ(ui.window().download_dir_value(), "/juegos/nuevos");
    // Leaving also clears the saved flag, so the next visit does not open with an old
    // confirmation.
    EXPECT_FALSE(ui.window().settings_saved());
}

// After a sync that could not reach its servers the login page says so,
// quietly, and offers a new run; a login in progress holds it back.
TEST_F(WindowTest, TheLoginPageShowsAnOfflineSignThatRetriesTheSync) {
    open_login_page();
    EXPECT_FALSE(ui.visible("offlineSign"));
    ui.window().set_sync_offline(true);
    EXPECT_TRUE(ui.visible("offlineSign"));
    EXPECT_EQ(ui.text_of("offlineText"),
              QString::fromUtf8(
                  "Sin conexión con el servidor de contenido: se usan los archivos instalados."));
    EXPECT_EQ(ui.color_of("offlineText"), QColor("#858c99"));
    // It does not push the form off the window.
    QQuickItem* sign = ui.item("offlineSign");
    EXPECT_LE(sign->mapToScene(QPointF(0, sign->height())).y(), ui.quick().height());

    ui.window().set_is_loading(true);
    // The sign may stay visible during a login, but its click must do nothing.
    ui.click(ui.item("offlineRetry"));
    EXPECT_TRUE(recorder.calls.empty());
    ui.window().set_is_loading(false);
    ui.click(ui.item("offlineRetry"));
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"retry"});
    // Gone at once: a second click starts no second run.
    EXPECT_FALSE(ui.visible("offlineSign"));
    EXPECT_FALSE(ui.window().sync_offline());

    // By keyboard too.
    ui.window().set_sync_offline(true);
    ui.item("offlineRetry")->forceActiveFocus();
    ui.press_key(Qt::Key_Return);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"retry", "retry"}));
}

// After a failed login the password is selected: typing the right one
// replaces it, without first deleting the wrong one.
TEST_F(WindowTest, AFailedLoginSelectsThePasswordSoTypingReplacesIt) {
    open_login_page();
    ui.focus_input("usernameBox");
    ui.type("ana");
    ui.focus_input("passwordBox");
    ui.type("mala");
    ui.press_key(Qt::Key_Return);
    // As the login flow reports a failure.
    ui.window().set_is_loading(true);
    ui.window().set_status_message("");
    // Loading ends before the error and its message arrive. The selection must therefore come
    // about when the state changes in this order, not only when the error is already set as
    // loading ends.
    ui.window().set_is_loading(false);
    ui.window().set_status_is_error(true);
    ui.window().set_status_message("Error 401: Credenciales inválidas");
    QQuickItem* password = find_item(ui.item("passwordBox"), "input");
    ASSERT_TRUE(
        wait_until([&] { return password->property("selectedText").toString() == "mala"; }));
    EXPECT_TRUE(password->hasActiveFocus());
    // Goes straight to typing: if "mala" were not selected and focused, the second login would not
    // carry exactly "buena".
    ui.type("buena");
    ui.press_key(Qt::Key_Return);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"login(ana|mala)", "login(ana|buena)"}));

    // A message that is not an error (and a login still running) selects nothing.
    ui.window().set_status_is_error(false);
    ui.window().set_is_loading(true);
    ui.window().set_is_loading(false);
    // Something that must not happen cannot be waited for, so the event loop runs for a while to
    // let a queued selection show itself.
    process_events(50);
    EXPECT_EQ(password->property("selectedText").toString(), "");
}

TEST_F(WindowTest, RepairButtonFiresOnceByPointerAndByKey) {
    open_settings_page();
    QQuickItem* repair = ui.item("repairButton");
    EXPECT_TRUE(repair->isVisible());
    EXPECT_EQ(find_item(repair, "repairButtonLabel")->property("text").toString(),
              QStringLiteral("Reparar archivos"));
    // Inside the form panel, above "Volver", with the footer still below it.
    const QRectF box = repair->mapRectToScene(QRectF(0, 0, repair->width(), repair->height()));
    const QQuickItem* volver = ui.item("volverButton");
    EXPECT_LE(box.bottom(), volver->mapToScene(QPointF(0, 0)).y());
    EXPECT_LE(volver->mapToScene(QPointF(0, volver->height())).y(), ui.quick().height());

    ui.click(repair);
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"repair"});
    // The page stays as it is: the handler decides what shows next.
    EXPECT_EQ(ui.window().page(), 2);
    repair->forceActiveFocus();
    ui.press_key(Qt::Key_Space);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"repair", "repair"}));
}

TEST_F(WindowTest, BackArrowAndVolverReturnWithTheLoginTextsKept) {
    // Both rounds use one window, and the second starts with the texts of the first. One more
    // letter in each field gives "uu" and "pp", which shows that the visit to the settings kept
    // the password as well as the name.
    for (const char* back : {"backArrow", "volverButton"}) {
        SCOPED_TRACE(back);
        open_login_page();
        ui.focus_input("usernameBox");
        ui.type("u");
        ui.focus_input("passwordBox");
        ui.type("p");
        ui.click(ui.item("settingsButton"));
        ASSERT_TRUE(wait_until([&] { return ui.try_item("settingsPage") != nullptr; }));
        ui.click(ui.item(back));
        ASSERT_TRUE(wait_until([&] { return ui.try_item("loginPage") != nullptr; }));
        EXPECT_EQ(ui.window().page(), 1);
        ui.click(ui.item("submitButton"));
    }
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"login(u|p)", "login(uu|pp)"}));
}

TEST_F(WindowTest, UnknownPageShowsNoPageWhileTheTitleBarWorks) {
    ui.window().set_page(5);
    // The loader holds no item for a page number it does not know, while the frame around it stays
    // in place.
    EXPECT_EQ(ui.item("pageLoader")->property("item").value<QObject*>(), nullptr);
    EXPECT_TRUE(ui.item("brandPanel")->isVisible());

    // A press on the title text lands on the drag area underneath.
    const QPoint press(40, 20);
    QTest::mousePress(&ui.quick(), Qt::LeftButton, Qt::NoModifier, press);
    // The drag reports the distance from the press, not the pointer's position: from (40,20) to
    // (55,16) is 15 to the right and 4 up.
    QTest::mouseMove(&ui.quick(), press + QPoint(15, -4));
    QTest::mouseRelease(&ui.quick(), Qt::LeftButton, Qt::NoModifier, press + QPoint(15, -4));
    // Any button starts a drag.
    QTest::mousePress(&ui.quick(), Qt::RightButton, Qt::NoModifier, QPoint(300, 10));
    QTest::mouseRelease(&ui.quick(), Qt::RightButton, Qt::NoModifier, QPoint(300, 10));
    ui.click(ui.item("minimizeButton"));
    ui.click(ui.item("closeButton"));
    // The right press was released without moving, so it adds "drag_begin" and no "drag". The
    // releases add nothing.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"drag_begin", "drag(15,-4)", "drag_begin",
                                                        "minimize", "quit"}));
}

TEST_F(WindowTest, CloseButtonTurnsRedOnHoverAndBack) {
    ui.hover(ui.item("closeButton"));
    // Background and label both fade, so they are waited for together: the condition holds only
    // once both have reached their hover colours.
    ASSERT_TRUE(wait_until([&] {
        return ui.color_of("closeButton") == QColor("#ef4444") &&
               ui.color_of("closeButtonLabel") == QColor("#ffffff");
    }));
    ui.hover_away();
    ASSERT_TRUE(wait_until([&] {
        // At rest the background is fully transparent, so its alpha is checked and not its colour.
        return ui.color_of("closeButton").alpha() == 0 &&
               ui.color_of("closeButtonLabel") == QColor("#858c99");
    }));
}

TEST_F(WindowTest, FrameSplitsIntoFormAndBrandPanels) {
    QQuickItem* form = ui.item("formPanel");
    QQuickItem* brand = ui.item("brandPanel");
    // The title bar takes the top 40 of the 560, which leaves 520 for the panels, and their widths
    // of 400 and 500 add up to the window's 900.
    EXPECT_EQ(QRectF(form->x(), form->y(), form->width(), form->height()), QRectF(0, 40, 400, 520));
    EXPECT_EQ(QRectF(brand->x(), brand->y(), brand->width(), brand->height()),
              QRectF(400, 40, 500, 520));
    QQuickItem* column = ui.item("brandColumn");
    // 260 is half the panel's height of 520: the column is centred. The tolerance allows for
    // rounding to whole pixels.
    EXPECT_NEAR(column->y() + column->height() / 2, 260.0, 0.5);
    QQuickItem* mark = ui.item("brandMark");
    EXPECT_EQ(mark->width(), 88.0);
    EXPECT_EQ(mark->property("radius").toDouble(), 22.0);
    EXPECT_EQ(ui.item("titleBar")->height(), 40.0);
}

TEST_F(WindowTest, MessagesAreShownAsTheirOwnCharactersNotAsMarkup) {
    // Server replies, sync errors and typed paths can look like markup; none is interpreted.
    const char* const messages[] = {
        "Error 502: <b>Bad</b> Gateway",
        "Error 400: a &lt; b",
        "<img src=\"x.png\" width=\"300\">",
    };
    // One row per page: the page to open, the text item on it and the window's setter that feeds
    // that item, called below through the member pointer.
    struct Field {
        int page;
        const char* item;
        void (AppWindow::*set)(const std::string&);
    };
    const Field fields[] = {
        {0, "syncStatus", &AppWindow::set_sync_status},
        {1, "statusMessage", &AppWindow::set_status_message},
        {2, "settingsError", &AppWindow::set_settings_error},
    };
    for (const auto& field : fields) {
        ui.window().set_page(field.page);
        ASSERT_TRUE(wait_until([&] { return ui.try_item(field.item) != nullptr; }));
        for (const char* message : messages) {
            SCOPED_TRACE(std::string(field.item) + ": " + message);
            (ui.window().*field.set)(message);
            QQuickItem* text = ui.item(field.item);
            // This alone would not prove much: a text item returns the string it was given even
            // when it draws it as markup. The measurements below settle it.
            EXPECT_EQ(ui.text_of(field.item), message);
            // Every character is laid out: one line as wide as the whole text.
            const QFontMetricsF metrics(text->property("font").value<QFont>());
            EXPECT_EQ(text->property("lineCount").toInt(), 1);
            // Interpreted markup would be narrower, since tags vanish and "&lt;" shrinks to a
            // single character. The width must match that of the raw string, within one pixel.
            EXPECT_NEAR(text->property("contentWidth").toDouble(),
                        metrics.horizontalAdvance(QString::fromUtf8(message)), 1.0);
        }
    }
}

}  // namespace
}  // namespace kestrin::testing
