// The settings handlers and the login flow against the real window, a real
// configuration file in a temporary folder and a loopback authentication
// service.

#include <gtest/gtest.h>

#include <QMetaObject>
#include <QQuickWindow>
#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "config/session_file.h"
#include "config/settings.h"
#include "event_loop_poster.h"
#include "login_flow.h"
#include "loopback_server.h"
#include "settings_handlers.h"
#include "test_support.h"
#include "ui_harness.h"

namespace kestrin::shell {
namespace {

using testing::LauncherEnv;
using testing::LoopbackServer;
using testing::process_events;
using testing::read_text;
using testing::TempDir;
using testing::wait_until;
using testing::WindowHarness;
using testing::write_text;

// Drives the handlers through a real window: a test writes session.toml, fills the window,
// registers the handlers under test, then types and clicks and checks the window's properties
// against what reached the file. Configuration and application data live under a temporary folder
// named through the environment, so a test must write its file before the window is filled from
// it. Login tests also need a loopback service and post_target, which supplies the poster handed
// to the login handler. Outcomes arrive through the event loop, so those tests wait on window
// state instead of reading it at once.
class HandlersTest : public ::testing::Test {
  protected:
    TempDir temp;
    LauncherEnv env;
    WindowHarness ui;
    PostTarget post_target;

    void SetUp() override {
        env.set("KESTRIN_CONFIG", (temp / "session.toml").string());
        env.set("APPDATA", (temp / "appdata").string());
    }

    std::string config_text() { return read_text(temp / "session.toml"); }

    // The page's items may appear some time after the number is set, so this waits for a named
    // one. A failed ASSERT leaves only this helper, not the test that called it.
    void open_page(int page, const char* name) {
        ui.window().set_page(page);
        ASSERT_TRUE(wait_until([&] { return ui.try_item(name) != nullptr; }));
    }
};

TEST_F(HandlersTest, StartupFillsTheLanguagesAndTheFolder) {
    struct Case {
        const char* file;
        int index;
    };
    const Case cases[] = {
        {"[settings]\nlanguage = \"es_ES\"\n", 1},
        {"[settings]\nlanguage = \"en_US\"\n", 0},
        {"", 1},  // the built-in default, es_ES
    };
    // The index is set to -1, which is no row, before each case; otherwise the value left by the
    // case before could pass for a freshly filled one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        write_text(temp / "session.toml", c.file);
        ui.window().set_language_index(-1);
        fill_settings(ui.window());
        EXPECT_EQ(ui.window().language_model(),
                  (std::vector<std::string>{"English (US)", "Español (España)"}));
        EXPECT_EQ(ui.window().language_index(), c.index);
        EXPECT_EQ(ui.window().download_dir_value(), config::download_dir_display());
        // Needed beside the line above, which would also hold if both sides were empty.
        EXPECT_NE(ui.window().download_dir_value(), "");
    }
    EXPECT_EQ(language_index_for("es_ES"), 1);
    // Codes are matched with their exact case, and an unknown or empty code gives row 0. That
    // differs from a file without a language, where the configuration's default is applied first
    // and row 1 results.
    EXPECT_EQ(language_index_for("ES_es"), 0);
    EXPECT_EQ(language_index_for(""), 0);
}

TEST_F(HandlersTest, RejectedFolderShowsTheErrorAndTheFolderInForce) {
    config::ensure_config_exists();
    fill_settings(ui.window());
    register_settings_handlers(ui.window(), WeakWindow(ui.shared()));
    const std::string in_force = ui.window().download_dir_value();
    open_page(2, "settingsPage");

    testing::focus_input(ui.quick(), "folderBox");
    // Selects the whole folder text so that the typing replaces it instead of adding to it.
    QTest::keyClick(&ui.quick(), Qt::Key_A, Qt::ControlModifier);
    // A relative path. The refusal must restore the old folder in both the property and the box,
    // and must not create "juegos" under the working directory.
    ui.type("juegos");
    ui.press_key(Qt::Key_Return);
    EXPECT_EQ(ui.window().settings_error(), "La ruta debe ser absoluta");
    EXPECT_TRUE(ui.visible("settingsError"));
    EXPECT_FALSE(ui.window().settings_saved());
    EXPECT_EQ(ui.window().download_dir_value(), in_force);
    EXPECT_EQ(ui.input_text("folderBox").toStdString(), in_force);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "juegos"));

    const auto games = temp / "mis juegos";
    QTest::keyClick(&ui.quick(), Qt::Key_A, Qt::ControlModifier);
    // The outer spaces must be dropped while the one inside "mis juegos" stays. The box is not
    // focused again, so this also relies on it keeping the focus after the refusal.
    ui.type(QString::fromStdString("  " + games.string() + " "));
    ui.press_key(Qt::Key_Return);
    EXPECT_EQ(ui.window().settings_error(), "");
    EXPECT_FALSE(ui.visible("settingsError"));
    // Saved, and the page says so.
    EXPECT_TRUE(ui.window().settings_saved());
    EXPECT_TRUE(ui.visible("savedNotice"));
    EXPECT_EQ(ui.window().download_dir_value(), games.string());
    EXPECT_TRUE(std::filesystem::is_directory(games));
    EXPECT_EQ(config::read_config_file().settings.download_dir, games.string());
}

TEST_F(HandlersTest, LanguageRowsSaveOnlyTheirCodes) {
    config::ensure_config_exists();
    fill_settings(ui.window());
    register_settings_handlers(ui.window(), WeakWindow(ui.shared()));
    open_page(2, "settingsPage");

    ui.click(ui.item("languageRow0"));
    EXPECT_EQ(config::language(), "en_US");
    const std::string saved = config_text();

    // The model has two rows, 0 and 1, so neither index can come from a click and the signal is
    // invoked directly. The file is compared as text, so even a rewrite with the es_ES default
    // would show.
    for (int index : {2, -1}) {
        QMetaObject::invokeMethod(&ui.quick(), "settings_language_changed", Q_ARG(int, index));
        EXPECT_EQ(config_text(), saved) << index;
    }

    ui.click(ui.item("languageRow1"));
    EXPECT_EQ(config::language(), "es_ES");
}

TEST_F(HandlersTest, TheGameLanguageLeavesTheWindowInSpanish) {
    write_text(temp / "session.toml", "[settings]\nlanguage = \"en_US\"\n");
    fill_settings(ui.window());
    register_settings_handlers(ui.window(), WeakWindow(ui.shared()));
    open_page(2, "settingsPage");
    EXPECT_EQ(ui.text_of("volverButtonLabel"), "Volver");

    // The file starts at en_US, so row 1 and then row 0 are both real changes. The events
    // processed after each click give a wrong retranslation time to reach the label.
    for (const char* row : {"languageRow1", "languageRow0"}) {
        ui.click(ui.item(row));
        process_events(20);
        EXPECT_EQ(ui.text_of("volverButtonLabel"), "Volver") << row;
    }
    EXPECT_EQ(config::language(), "en_US");
}

// An authentication service that answers when the test lets it.
class GatedAuthServer {
  public:
    // The handler counts itself in, then sleeps until answer() grants a release. Example: a
    // request makes waiting 1; answer() makes waiting 0 and released 1; the handler wakes, makes
    // released 0 and sends the status and body set under the same mutex.
    GatedAuthServer() {
        server.server().Post("/login", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex);
            ++waiting;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(30), [this] { return released > 0; });
            --released;
            res.status = status;
            res.set_content(body, status == 200 ? "application/json" : "text/plain");
        });
        server.start();
    }
    // Waits until a request is being held.
    bool wait_for_request() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [this] { return waiting > 0; });
    }
    // Takes the request off the waiting count here, not in the handler, so that a following
    // wait_for_request() cannot return for the request just answered.
    void answer(int code, std::string text) {
        const std::lock_guard lock(mutex);
        status = code;
        body = std::move(text);
        --waiting;
        ++released;
        changed.notify_all();
    }
    // Held handlers are released before the server is stopped, and the lock is dropped in between
    // because they need the mutex to wake. The stop is explicit since server is declared first and
    // would otherwise outlive the mutex and condition its handler uses.
    ~GatedAuthServer() {
        {
            const std::lock_guard lock(mutex);
            released += 100;
            changed.notify_all();
        }
        server.stop();
    }

    LoopbackServer server;

  private:
    std::mutex mutex;
    std::condition_variable changed;
    int waiting = 0;
    int released = 0;
    int status = 500;
    std::string body;
};

TEST_F(HandlersTest, LoginFailureIsShownAndTheNameIsRememberedAtSubmit) {
    GatedAuthServer auth;
    // With the trailing slash added, the request must still arrive at "/login", the one route
    // served.
    env.set("DUNMERE_AUTH_URL", auth.server.url() + "/");
    config::ensure_config_exists();
    ui.window().on_login_requested(
        make_login_handler(WeakWindow(ui.shared()), post_target.poster()));
    open_page(1, "loginPage");

    // Remember on: the name is stored before the service has answered.
    ui.click(ui.item("rememberBox"));
    testing::focus_input(ui.quick(), "usernameBox");
    ui.type("ana");
    testing::focus_input(ui.quick(), "passwordBox");
    ui.type("mal clave");
    ui.press_key(Qt::Key_Return);
    ASSERT_TRUE(auth.wait_for_request());
    // The service is still holding the request here, so the name can only have been stored at
    // submit.
    EXPECT_EQ(config::read_session(), "ana");
    ASSERT_TRUE(wait_until([&] { return ui.window().is_loading(); }));
    EXPECT_EQ(ui.text_of("submitButtonLabel"), "Conectando...");

    auth.answer(401, "Credenciales inválidas");
    ASSERT_TRUE(wait_until([&] { return !ui.window().is_loading(); }));
    EXPECT_EQ(ui.window().status_message(), "Error 401: Credenciales inválidas");
    EXPECT_TRUE(ui.window().status_is_error());
    EXPECT_EQ(auth.server.requests().at(0).body, R"({"username":"ana","password":"mal clave"})");
    EXPECT_EQ(config_text().find("mal clave"), std::string::npos);

    // Remember off, second try: the name is forgotten even though the login
    // fails again, and the old message is cleared while the request runs.
    ui.click(ui.item("rememberBox"));
    ui.click(ui.item("submitButton"));
    ASSERT_TRUE(auth.wait_for_request());
    EXPECT_EQ(config::read_session(), std::nullopt);
    ASSERT_TRUE(wait_until([&] { return ui.window().is_loading(); }));
    EXPECT_EQ(ui.window().status_message(), "");
    EXPECT_FALSE(ui.visible("statusMessage"));
    // The flag keeps its value from the first failure; it is the empty message that hides the
    // status line.
    EXPECT_TRUE(ui.window().status_is_error());

    auth.answer(403, "");
    ASSERT_TRUE(wait_until([&] { return !ui.window().is_loading(); }));
    EXPECT_EQ(ui.window().status_message(), "Error 403: ");

    // A proxy's error page: its words come after 2 KiB of style sheet, and
    // they are what the player reads.
    std::string page = "<!DOCTYPE html><html><head><style>";
    // Rules 0 to 9 take 28 bytes each and 10 to 79 take 29, so the loop adds 280 + 2030 = 2310
    // bytes, past the 2048 checked below before any readable word.
    for (int i = 0; i < 80; ++i) page += ".rule-" + std::to_string(i) + " { margin: 0 auto; }\n";
    page += "</style></head><body><h1>Servicio en mantenimiento</h1></body></html>";
    ASSERT_GT(page.size(), 2048u);
    ui.click(ui.item("submitButton"));
    ASSERT_TRUE(auth.wait_for_request());
    auth.answer(503, page);
    ASSERT_TRUE(wait_until([&] { return !ui.window().is_loading(); }));
    EXPECT_EQ(ui.window().status_message(), "Error 503: Servicio en mantenimiento ");
}

TEST_F(HandlersTest, LoginWithoutAnInstalledGameShowsTheLaunchFailure) {
    LoopbackServer auth;
    auth.server().Post("/login", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"token":"t"})", "application/json");
    });
    auth.start();
    env.set("DUNMERE_AUTH_URL", auth.url());
    env.set("DUNMERE_CLIENT_DIR", (temp / "no-client").string());
    config::ensure_config_exists();
    ui.window().on_login_requested(
        make_login_handler(WeakWindow(ui.shared()), post_target.poster()));
    open_page(1, "loginPage");

    ui.click(ui.item("submitButton"));
    // Waits for a message and not for is_loading to be false, which is also the state before the
    // login has begun.
    ASSERT_TRUE(wait_until([&] { return ui.window().status_message() != ""; }));
    EXPECT_EQ(ui.window().status_message(),
              "No hay ningún cliente de juego instalado. Reinicia el launcher para actualizar.");
    EXPECT_TRUE(ui.window().status_is_error());
    EXPECT_FALSE(ui.window().is_loading());
    EXPECT_TRUE(ui.quick().isVisible());
    EXPECT_EQ(auth.requests().at(0).body, R"({"username":"","password":""})");
}

// The harness dies at the end of the inner scope, which leaves the weak reference expired. Both a
// failure and a token must then be ignored; reaching the end is the whole check.
TEST_F(HandlersTest, OutcomeForAWindowThatIsGoneDoesNothing) {
    WeakWindow gone;
    {
        WindowHarness other;
        gone = WeakWindow(other.shared());
    }
    handle_login_outcome(gone, fail("Error de conexión: x"));
    handle_login_outcome(gone, std::string("token"));  // would start the game if it upgraded
    SUCCEED();
}

}  // namespace
}  // namespace kestrin::shell
