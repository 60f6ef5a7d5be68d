// The whole launcher against loopback servers. The test program runs itself
// again as the launcher (the same entry point as kestrin-launcher's main) in
// a child process; there a small driver plays the player through Qt Test,
// the way anyone at the keyboard would, and notes what it saw in a report.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "archive_maker.h"
#include "config/session_file.h"
#include "launcher_app.h"
#include "loopback_server.h"
#include "platform/process.h"
#include "small_disk.h"
#include "storage/blake3.h"
#include "storage/file_facts.h"
#include "sync/proto/manifest.h"
#include "sync/run.h"
#include "sync/verified_packs.h"
#include "test_support.h"
#include "ui_harness.h"

namespace {

// Plays each scenario in two processes. LauncherTest::run names a scenario in the environment and
// starts this same program, whose main then becomes the launcher; a Qt startup hook creates a
// Driver there, which walks a list of steps against the live window and appends key=value lines to
// a report. The parent waits for the child to end, parses the report and checks it together with
// the requests served, the files left on disk and the captured stderr. The two sides share just
// the environment, the temporary folder and the loopback servers, so routes, files and variables
// must be in place before run is called.
constexpr const char* kScenarioVariable = "KESTRIN_TEST_SCENARIO";
constexpr const char* kReportVariable = "KESTRIN_TEST_REPORT";

// ---------------------------------------------------------------------------
// In the child: the player.

struct Step {
    // Written to the report as the value of "timeout" when the run gets stuck on this step, so it
    // should tell a reader what was being waited for.
    const char* name;
    // Asked again on every tick until it holds, so it must only look at the window and change
    // nothing.
    std::function<bool(QQuickWindow&)> ready;
    // Runs once, in the same tick in which ready first returned true.
    std::function<void(QQuickWindow&)> act;
};

// Lives in the launcher's own event loop and polls from a timer, so the launcher's code needs no
// hooks for the tests. Steps run strictly in order, at most one a tick.
class Driver : public QObject {
  public:
    // The 90 seconds cover the whole scenario. They are shorter than the 150 seconds the parent
    // allows, so a stuck child names its step itself before it would be killed.
    Driver(std::vector<Step> steps, std::string report_path)
        : steps_(std::move(steps)), report_path_(std::move(report_path)), deadline_(90'000) {
        connect(&timer_, &QTimer::timeout, this, &Driver::tick);
        timer_.start(20);
    }

    // Opens, appends and closes on each call, so the lines already written survive an abrupt end
    // of the process. A value must stay on one line, since the reader splits the file by lines.
    static void report(const std::string& key, const std::string& value) {
        std::ofstream out(std::getenv(kReportVariable), std::ios::app | std::ios::binary);
        out << key << '=' << value << '\n';
    }

  private:
    void tick() {
        QQuickWindow* window = find_window();
        // Checked before the window is looked at, so a launcher that never shows one still ends
        // with a report. Without steps left, the value is empty.
        if (deadline_.hasExpired()) {
            report("timeout", steps_.empty() ? "" : steps_.front().name);
            // Ends the process without running destructors or returning to the event loop. The
            // status 4 keeps a timeout apart from the 3 of an unexpected login message and from
            // the 0 the tests expect.
            std::_Exit(4);
        }
        if (window == nullptr || !window->isVisible() || steps_.empty()) return;
        if (!steps_.front().ready(*window)) return;
        // The step is taken off the list before it acts. Should the action let the event loop run,
        // a nested tick then finds the next step and not this one again, and the function being
        // executed is not destroyed by the erase.
        Step step = std::move(steps_.front());
        steps_.erase(steps_.begin());
        step.act(*window);
    }

    // The launcher's window is recognised by its "page" property, so another top-level window
    // cannot be mistaken for it. Returns null until it exists, and tick then waits.
    static QQuickWindow* find_window() {
        for (QWindow* w : QGuiApplication::topLevelWindows()) {
            if (auto* quick = qobject_cast<QQuickWindow*>(w);
                quick && quick->property("page").isValid()) {
                return quick;
            }
        }
        return nullptr;
    }

    // The front is the step being waited for; the list shrinks as the scenario goes on.
    std::vector<Step> steps_;
    std::string report_path_;
    QDeadlineTimer deadline_;
    QTimer timer_;
};

// The pages the steps look for are 0 for the sync page and 1 for the login page.
int page(QQuickWindow& w) {
    return w.property("page").toInt();
}
// A property that does not exist reads as an empty string, so a misspelt name shows up as a wait
// that never ends or an empty value in the report, not as an error here.
std::string text(QQuickWindow& w, const char* name) {
    return w.property(name).toString().toStdString();
}
// Gives null while no such item exists, which the steps use to tell whether a page has been built.
QQuickItem* item(QQuickWindow& w, const char* name) {
    return kestrin::testing::find_item(w.contentItem(), name);
}

// Must be called before anything is typed, because it records what the launcher filled in by
// itself: the remembered name, the box's state and the label in the window's language.
void report_login_page(QQuickWindow& w) {
    Driver::report("username", text(w, "username_value"));
    Driver::report("remember", w.property("remember_me").toBool() ? "1" : "0");
    auto* submit = item(w, "submitButtonLabel");
    Driver::report("submit_label", submit ? submit->property("text").toString().toStdString() : "");
}

// Maps a scenario name to its steps. The names are the strings the tests pass to run, so the two
// must be changed together.
std::vector<Step> scenario_steps(const std::string& scenario) {
    using namespace kestrin::testing;
    // Both conditions are needed: the page number alone does not say that the items the step is
    // about to use have been created.
    const auto on_login_page = [](QQuickWindow& w) {
        return page(w) == 1 && item(w, "loginPage") != nullptr;
    };
    if (scenario == "login_fails") {
        return {
            {"login page", on_login_page,
             [](QQuickWindow& w) {
                 report_login_page(w);
                 focus_input(w, "usernameBox");
                 type_text(w, "ana");
                 focus_input(w, "passwordBox");
                 type_text(w, "mala");
                 press_key(w, Qt::Key_Return);
             }},
            {"failure shown",
             [](QQuickWindow& w) {
                 // Not loading is also the state before the login starts, so a message is required
                 // as well.
                 return !w.property("is_loading").toBool() && !text(w, "status_message").empty();
             },
             [](QQuickWindow& w) {
                 Driver::report("status", text(w, "status_message"));
                 Driver::report("status_is_error",
                                w.property("status_is_error").toBool() ? "1" : "0");
                 Driver::report("visible", w.isVisible() ? "1" : "0");
                 click_item(w, item(w, "loginCopyDetails"));
                 QString copied = QGuiApplication::clipboard()->text();
                 // The report holds one line per key, so line breaks in the copied text become
                 // bars. A blank line in it therefore shows up as "||", which the test looks for
                 // after the error message.
                 Driver::report("copied", copied.replace('\n', '|').toStdString());
                 click_item(w, item(w, "closeButton"));
                 // Reached only if the click on the close button returns. The test expects this
                 // key to be absent, so the process has to end inside the click.
                 Driver::report("after_close", "still running");
             }},
        };
    }
    // The name is expected to be filled in already, so only the password is typed. The second step
    // is a trap: a good login ends the process before any message shows, and if one does appear it
    // is recorded and the process ends with status 3.
    if (scenario == "login_succeeds") {
        return {
            {"login page", on_login_page,
             [](QQuickWindow& w) {
                 report_login_page(w);
                 focus_input(w, "passwordBox");
                 type_text(w, "s3cret");
                 press_key(w, Qt::Key_Return);
             }},
            {"no failure", [](QQuickWindow& w) { return !text(w, "status_message").empty(); },
             [](QQuickWindow& w) {
                 Driver::report("status", text(w, "status_message"));
                 std::_Exit(3);
             }},
        };
    }
    // The status text is the one shown while the manifest request is pending, and the test's
    // server holds that request, so the close button is pressed with a sync truly under way.
    if (scenario == "quit_during_sync") {
        return {
            {"sync running",
             [](QQuickWindow& w) {
                 return page(w) == 0 && text(w, "sync_status") == "Verificando versión...";
             },
             [](QQuickWindow& w) {
                 click_item(w, item(w, "closeButton"));
                 Driver::report("after_close", "still running");
             }},
        };
    }
    // Goes from the login page through the settings page to the repair. The sync page is a step of
    // its own, so the report proves that the repair ran there before the login page came back.
    if (scenario == "repair") {
        return {
            {"login page", on_login_page,
             [](QQuickWindow& w) {
                 // Taken before the repair, to show what the ordinary start concluded about the
                 // files.
                 Driver::report("first_status", text(w, "sync_status"));
                 click_item(w, item(w, "settingsButton"));
             }},
            {"settings page", [](QQuickWindow& w) { return item(w, "repairButton") != nullptr; },
             [](QQuickWindow& w) { click_item(w, item(w, "repairButton")); }},
            {"sync page", [](QQuickWindow& w) { return page(w) == 0; },
             [](QQuickWindow&) { Driver::report("sync_page", "shown"); }},
            {"login page after the repair", on_login_page,
             [](QQuickWindow& w) {
                 Driver::report("final_status", text(w, "sync_status"));
                 Driver::report("note", text(w, "status_message"));
                 click_item(w, item(w, "closeButton"));
             }},
        };
    }
    // The last step is never ready: on success the launcher ends by itself once the game has
    // started. If it does not, the deadline reports "game started" as the step it hung on.
    if (scenario == "launch_repair") {
        return {
            {"login page", on_login_page,
             [](QQuickWindow& w) {
                 focus_input(w, "passwordBox");
                 type_text(w, "pw");
                 press_key(w, Qt::Key_Return);
             }},
            {"launch failure shown",
             [](QQuickWindow& w) {
                 return !w.property("is_loading").toBool() && !text(w, "status_message").empty();
             },
             [](QQuickWindow& w) {
                 Driver::report("launch_error", text(w, "status_message"));
                 QQuickItem* repair = item(w, "loginRepairButton");
                 // An item that is missing and one that is there but hidden both count as not
                 // offered.
                 Driver::report("repair_offered", repair && repair->isVisible() ? "1" : "0");
                 click_item(w, repair);
             }},
            {"sync page", [](QQuickWindow& w) { return page(w) == 0; },
             [](QQuickWindow&) { Driver::report("sync_page", "shown"); }},
            {"login page after the repair", on_login_page,
             [](QQuickWindow& w) {
                 Driver::report("final_status", text(w, "sync_status"));
                 Driver::report("note", text(w, "status_message"));
                 Driver::report("note_is_error",
                                w.property("status_is_error").toBool() ? "1" : "0");
                 QQuickItem* repair = item(w, "loginRepairButton");
                 Driver::report("repair_offered_after", repair && repair->isVisible() ? "1" : "0");
                 // Submits again without typing the password a second time; the service in this
                 // test accepts any login, and the test counts two requests.
                 click_item(w, item(w, "submitButton"));
             }},
            {"game started", [](QQuickWindow&) { return false; }, [](QQuickWindow&) {}},
        };
    }
    // Records the state of the first arrival at the login page, so a note found here comes from
    // the start itself and not from a repair the player asked for. As in the scenario above, the
    // final step never becomes ready and the launcher is expected to end on its own.
    if (scenario == "start_restores") {
        return {
            {"login page", on_login_page,
             [](QQuickWindow& w) {
                 Driver::report("final_status", text(w, "sync_status"));
                 Driver::report("note", text(w, "status_message"));
                 focus_input(w, "passwordBox");
                 type_text(w, "pw");
                 press_key(w, Qt::Key_Return);
             }},
            {"game started", [](QQuickWindow&) { return false; }, [](QQuickWindow&) {}},
        };
    }
    if (scenario == "copy_sync_details") {
        return {
            {"failed sync",
             [](QQuickWindow& w) {
                 // The error flag and the button are awaited together, since the button is clicked
                 // next and has to exist by then.
                 return w.property("sync_error").toBool() && item(w, "syncCopyDetails") != nullptr;
             },
             [](QQuickWindow& w) {
                 click_item(w, item(w, "syncCopyDetails"));
                 QString copied = QGuiApplication::clipboard()->text();
                 Driver::report("copied", copied.replace('\n', '|').toStdString());
                 click_item(w, item(w, "closeButton"));
             }},
        };
    }
    // Failed sync, settings, a new folder, back, then a retry. Each page is left through its own
    // button, so the scenario also shows that a player can get there and back without restarting.
    if (scenario == "new_folder") {
        return {
            {"failed sync",
             [](QQuickWindow& w) {
                 return w.property("sync_error").toBool() && item(w, "retryButton") != nullptr;
             },
             [](QQuickWindow& w) {
                 Driver::report("failed_status", text(w, "sync_status"));
                 click_item(w, item(w, "syncSettingsButton"));
             }},
            {"settings page", [](QQuickWindow& w) { return item(w, "folderBox") != nullptr; },
             [](QQuickWindow& w) {
                 focus_input(w, "folderBox");
                 QTest::keyClick(&w, Qt::Key_A, Qt::ControlModifier);
                 // The folder is known only to the test, which passes it through this variable;
                 // the child is a separate process and sees none of the fixture's members.
                 type_text(w, QString::fromUtf8(std::getenv("KESTRIN_TEST_NEW_FOLDER")));
                 press_key(w, Qt::Key_Return);
                 // Read in the same step, right after Return, so the folder must have been checked
                 // and saved within the key press.
                 Driver::report("settings_error", text(w, "settings_error"));
                 // The suffix makes the test's comparison fail when the notice has the right text
                 // but is not shown.
                 Driver::report("saved_notice",
                                item(w, "savedNotice")->property("text").toString().toStdString() +
                                    (item(w, "savedNotice")->isVisible() ? "" : " (hidden)"));
                 click_item(w, item(w, "volverButton"));
             }},
            {"failed sync again",
             [](QQuickWindow& w) { return page(w) == 0 && item(w, "retryButton") != nullptr; },
             [](QQuickWindow& w) {
                 // The text is expected to equal the one recorded before the visit to the settings
                 // page: coming back must neither clear the error nor start a sync by itself.
                 Driver::report("back_status", text(w, "sync_status"));
                 press_key(w, Qt::Key_Return);  // "Reintentar" has the focus
             }},
            {"login page after the retry", on_login_page,
             [](QQuickWindow& w) {
                 Driver::report("final_status", text(w, "sync_status"));
                 click_item(w, item(w, "closeButton"));
             }},
        };
    }
    if (scenario == "offline") {
        return {
            {"login page, offline",
             [=](QQuickWindow& w) {
                 // The lambda above is captured by copy, since these steps run long after this
                 // function has returned.
                 return on_login_page(w) && w.property("sync_offline").toBool();
             },
             [](QQuickWindow& w) {
                 Driver::report("offline_sign", item(w, "offlineSign")->isVisible() ? "1" : "0");
                 Driver::report("offline_text",
                                item(w, "offlineText")->property("text").toString().toStdString());
                 Driver::report("offline_status", text(w, "sync_status"));
                 focus_input(w, "usernameBox");
                 type_text(w, "ana");
                 focus_input(w, "passwordBox");
                 type_text(w, "mala");
                 press_key(w, Qt::Key_Return);
             }},
            {"failure shown",
             [](QQuickWindow& w) {
                 // The selection is awaited along with the message because the next step reads it;
                 // the message alone does not show that the password has been selected yet.
                 return !w.property("is_loading").toBool() && !text(w, "status_message").empty() &&
                        !find_item(item(w, "passwordBox"), "input")
                             ->property("selectedText")
                             .toString()
                             .isEmpty();
             },
             [](QQuickWindow& w) {
                 // The search has two stages: "input" names the inner text field, so it must be
                 // looked up inside the password box to get the right one.
                 QQuickItem* password = find_item(item(w, "passwordBox"), "input");
                 Driver::report("selected",
                                password->property("selectedText").toString().toStdString());
                 Driver::report("password_focused", password->hasActiveFocus() ? "1" : "0");
                 click_item(w, item(w, "offlineRetry"));
             }},
            {"sync page again", [](QQuickWindow& w) { return page(w) == 0; },
             [](QQuickWindow& w) {
                 // Read as soon as the sync page is back, to show that the offline mark goes when
                 // the new run starts and not only when it succeeds.
                 Driver::report("retry_offline", w.property("sync_offline").toBool() ? "1" : "0");
             }},
            {"login page after the retry", on_login_page,
             [](QQuickWindow& w) {
                 Driver::report("final_status", text(w, "sync_status"));
                 Driver::report("final_sign", item(w, "offlineSign")->isVisible() ? "1" : "0");
                 click_item(w, item(w, "closeButton"));
             }},
        };
    }
    // The page number is recorded along with the status, to prove that a critical error keeps the
    // player on the sync page and does not lead to the login page.
    if (scenario == "retry") {
        return {
            {"failed sync",
             [](QQuickWindow& w) {
                 return w.property("sync_error").toBool() && item(w, "retryButton") != nullptr;
             },
             [](QQuickWindow& w) {
                 Driver::report("failed_status", text(w, "sync_status"));
                 Driver::report("failed_page", std::to_string(page(w)));
                 click_item(w, item(w, "retryButton"));
             }},
            {"login page after the retry", on_login_page,
             [](QQuickWindow& w) {
                 Driver::report("sync_error", w.property("sync_error").toBool() ? "1" : "0");
                 Driver::report("final_status", text(w, "sync_status"));
                 click_item(w, item(w, "closeButton"));
             }},
        };
    }
    // An unknown name gives no steps. The driver then does nothing until its deadline, so a
    // misspelt scenario ends as a timeout with an empty step name.
    return {};
}

// Does nothing unless a scenario is set, because the same program is also the test runner. When it
// is set, run has set the report path too, which the next lines rely on.
void start_driver() {
    const char* scenario = std::getenv(kScenarioVariable);
    if (scenario == nullptr) return;
    new Driver(scenario_steps(scenario), std::getenv(kReportVariable));  // owned by the app below
}
// Qt calls the function when the application object is created, so the driver enters the launcher
// without any change to launcher_main. Timers and window lookups need that object, which is why
// the driver is not created in main.
Q_COREAPP_STARTUP_FUNCTION(start_driver)

// ---------------------------------------------------------------------------
// In the test: the world around the launcher.

using kestrin::testing::LauncherEnv;
using kestrin::testing::LoopbackServer;
using kestrin::testing::read_text;
using kestrin::testing::TempDir;

// The defaults describe a child that did not start or had to be killed: finished stays false and
// the status stays -1.
struct LauncherRun {
    bool finished = false;
    int exit_status = -1;
    std::string stderr_text;
    std::map<std::string, std::string> report;
};

// A missing file gives an empty map, and a key written twice keeps its last value. Tests use at()
// for values that must be there and count() for those that must not.
std::map<std::string, std::string> parse_report(const std::filesystem::path& path) {
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        // Splits at the first equals sign only, so a value may contain more of them: "copied=x
        // (critical=true)" gives the key "copied" and the value "x (critical=true)".
        const auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// A test registers its routes, calls start_servers, and then calls run. The servers live in this
// process, so their request counts can be read after the launcher has gone, and the configuration
// functions called here read the same file as the child.
class LauncherTest : public ::testing::Test {
  protected:
    TempDir temp;
    LauncherEnv env;
    LoopbackServer content;
    LoopbackServer auth;

    // The offscreen platform and the software renderer let the window run on a machine without a
    // display. Everything set here is inherited by the child, so a test may still override a value
    // before it calls run.
    void SetUp() override {
        env.set("QT_QPA_PLATFORM", "offscreen");
        env.set("QT_QUICK_BACKEND", "software");
        env.set("KESTRIN_CONFIG", (temp / "session.toml").string());
        env.set("APPDATA", (temp / "appdata").string());
        // A port with no listener, so the launcher's own update check finds no server unless a
        // test names another host.
        env.set("RELEASES_HOST",
                "http://127.0.0.1:" + std::to_string(kestrin::testing::unused_loopback_port()));
        // These two values are checked as arguments handed to the game, so they need not lead to a
        // running server.
        env.set("DUNMERE_SERVER_URL", "http://127.0.0.1:9/spacetime");
        env.set("DUNMERE_DATABASE", "kestrin-test-db");
        // The program started in place of the game records its arguments in the file named on the
        // next line; that file's existence is the sign that a launch took place.
        env.set("GAME_EXECUTABLE", KESTRIN_FAKE_GAME);
        env.set("KESTRIN_FAKE_GAME_OUT", (temp / "game-args.txt").string());
    }

    void serve_empty_manifest() {
        content.server().Get("/manifest", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("", "application/octet-stream");
        });
    }

    // The handler runs after this function has returned, so it holds its own copies of the status
    // and the body.
    void serve_login(int status, std::string body) {
        auth.server().Post(
            "/login", [status, body](const httplib::Request&, httplib::Response& res) {
                res.status = status;
                res.set_content(body, status == 200 ? "application/json" : "text/plain");
            });
    }

    // Both servers are started before their URLs are read and exported. Call it after the routes
    // are set and before run, because the child receives the environment as it is when it starts.
    void start_servers() {
        content.start();
        auth.start();
        env.set("SYNC_URL", content.url());
        env.set("DUNMERE_AUTH_URL", auth.url());
    }

    // Runs the launcher with the scenario's driver until it ends (bounded).
    LauncherRun run(const std::string& scenario) {
        // The child appends to this file and it is not cleared here. Each test has its own
        // temporary folder and runs the launcher once, so one run's lines never mix with
        // another's.
        const auto report = temp / "report.txt";
        const auto errors = temp / "stderr.txt";
        // This variable turns the child into the launcher. It is removed again on both ways out,
        // so the test process does not keep it for whatever runs next.
        env.set(kScenarioVariable, scenario);
        env.set(kReportVariable, report.string());

        const auto self = kestrin::platform::current_executable();
        LauncherRun result;
        if (!self) {
            ADD_FAILURE() << self.error();
            env.unset(kScenarioVariable);
            return result;
        }
        std::filesystem::remove(errors);
        // The limit lies above the driver's 90 seconds, so it comes into play only when the child
        // cannot even report its own timeout.
        const auto status =
            kestrin::testing::run_program(*self, {}, errors, {}, std::chrono::seconds(150));
        env.unset(kScenarioVariable);
        // Recorded without leaving the function: the stderr and the partial report are still
        // collected, and they are what explains the failure.
        if (!status) ADD_FAILURE() << "the launcher did not start or did not end; killed";
        result.finished = status.has_value();
        if (status) result.exit_status = *status;
        result.stderr_text = read_text(errors);
        result.report = parse_report(report);
        return result;
    }
};

std::size_t count_lines_starting(const std::string& text, const std::string& prefix) {
    std::size_t count = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Searching backwards from position 0 can match only at the start, so a prefix found later
        // in a line does not count.
        if (line.rfind(prefix, 0) == 0) ++count;
    }
    return count;
}

// Two things are followed at once: the window stays open after a refused login, and the typed
// password "mala" turns up in neither the stderr nor the log.
TEST_F(LauncherTest, ReachesTheLoginPageAndShowsAFailedLoginWithoutEnding) {
    serve_empty_manifest();
    serve_login(401, "Credenciales inválidas");
    start_servers();

    // The local variable hides the member function of the same name from this point on, hence the
    // explicit this.
    LauncherRun run = this->run("login_fails");
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exit_status, 0) << run.stderr_text;  // from the close button
    EXPECT_EQ(run.report.count("timeout"), 0u) << run.report["timeout"];
    // Nothing remembered: the fields keep their defaults.
    EXPECT_EQ(run.report.at("username"), "");
    EXPECT_EQ(run.report.at("remember"), "0");
    EXPECT_EQ(run.report.at("submit_label"), "Entrar al mundo");
    EXPECT_EQ(run.report.at("status"), "Error 401: Credenciales inválidas");
    EXPECT_EQ(run.report.at("status_is_error"), "1");
    EXPECT_EQ(run.report.at("visible"), "1");
    EXPECT_EQ(run.report.count("after_close"), 0u);

    EXPECT_EQ(content.count("/manifest"), 1u);
    ASSERT_EQ(auth.count("/login"), 1u);
    EXPECT_EQ(auth.requests().at(0).body, R"({"username":"ana","password":"mala"})");
    // The configuration file was created, and the name is not remembered.
    EXPECT_TRUE(std::filesystem::exists(temp / "session.toml"));
    EXPECT_EQ(kestrin::config::read_session(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(temp / "game-args.txt"));
    EXPECT_EQ(run.stderr_text.find("mala"), std::string::npos);

    // The log under the download root says what happened, and the error's
    // "Copiar detalles" gives support the message, the version and the log.
    const std::string log = read_text(temp / "appdata" / "dunmere" / "logs" / "launcher.log");
    EXPECT_NE(log.find("[login] failed: Error 401: Credenciales inválidas\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("mala"), std::string::npos) << log;
    const std::string copied = run.report.at("copied");
    EXPECT_EQ(copied.rfind("Error 401: Credenciales inválidas||Kestrin Launcher v", 0), 0u)
        << copied;
    EXPECT_NE(copied.find("Registro: " +
                          (temp / "appdata" / "dunmere" / "logs" / "launcher.log").string()),
              std::string::npos)
        << copied;
    EXPECT_NE(copied.find("[login] failed: Error 401"), std::string::npos) << copied;
}

// The driver can report "status" only from its trap step, so its absence together with exit status
// 0 means the launcher ended because the game was started.
TEST_F(LauncherTest, SuccessfulLoginStartsTheGameWithItsArgumentsAndEnds) {
    kestrin::testing::write_text(temp / "session.toml",
                                 "[session]\nremembered_username = \"ana\"\n");
    // The player asked for an English window; the game keeps its own language.
    env.set("KESTRIN_UI_LANGUAGE", "en_US");
    serve_empty_manifest();
    serve_login(200, R"({"token":"tok en 1"})");
    start_servers();

    LauncherRun run = this->run("login_succeeds");
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exit_status, 0) << run.stderr_text;
    EXPECT_EQ(run.report.count("status"), 0u) << run.report["status"];
    EXPECT_EQ(run.report.at("username"), "ana");
    EXPECT_EQ(run.report.at("remember"), "1");
    EXPECT_EQ(run.report.at("submit_label"), "Enter the world");
    ASSERT_EQ(auth.count("/login"), 1u);
    EXPECT_EQ(auth.requests().at(0).body, R"({"username":"ana","password":"s3cret"})");
    EXPECT_EQ(kestrin::config::read_session(), "ana");

    // The game may still be writing when the launcher has gone.
    const auto args_file = temp / "game-args.txt";
    // At most 1500 waits of 20 ms, about 30 seconds. The arguments are written under another name
    // and then renamed, so once the file exists it is complete.
    for (int i = 0; i < 1500 && !std::filesystem::exists(args_file); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(std::filesystem::exists(args_file));
    // The whole file is compared, so the order of the arguments matters too. The token contains
    // spaces to prove that it arrives as one argument: split up, it would take three lines.
    const std::string expected =
        "--session-token=tok en 1\n"
        "--server-url=http://127.0.0.1:9/spacetime\n"
        "--auth-url=" +
        auth.url() +
        "\n"
        "--database=kestrin-test-db\n"
        "--locale=es_ES\n"
        "--data-dir=" +
        (temp / "appdata" / "dunmere" / "data").string() + "\n";
    EXPECT_EQ(read_text(args_file), expected);
    EXPECT_EQ(run.stderr_text.find("s3cret"), std::string::npos);

    // The log tells support the game was started, and holds neither the
    // password nor the token.
    const std::string log = read_text(temp / "appdata" / "dunmere" / "logs" / "launcher.log");
    EXPECT_NE(log.find("[launcher] v"), std::string::npos) << log;
    EXPECT_NE(log.find("[login] signed in\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[launch] game client started\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    EXPECT_EQ(log.find("tok en 1"), std::string::npos) << log;
}

// The request is let go only after run has returned, so a quick, clean end shows that closing does
// not wait for the server's answer.
TEST_F(LauncherTest, CloseDuringASyncEndsAtOnce) {
    // The manifest request hangs until the test is over.
    std::mutex mutex;
    std::condition_variable released;
    bool done = false;
    // The handler refers to the three locals above, while the server belongs to the fixture and
    // outlives them. That is why the server is stopped inside the test, after the flag is set and
    // the handler woken. The 60 seconds keep it from hanging for good.
    content.server().Get("/manifest", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(mutex);
        released.wait_for(lock, std::chrono::seconds(60), [&] { return done; });
        res.set_content("", "application/octet-stream");
    });
    start_servers();

    LauncherRun run = this->run("quit_during_sync");
    {
        const std::lock_guard lock(mutex);
        done = true;
    }
    released.notify_all();
    content.stop();  // the handler is done with the locals above
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exit_status, 0) << run.stderr_text;
    EXPECT_EQ(run.report.count("after_close"), 0u);
    EXPECT_EQ(run.report.count("timeout"), 0u) << run.report["timeout"];
}

TEST_F(LauncherTest, RepairFromTheSettingsPageRestoresAPackTheStartTrusted) {
    namespace fs = std::filesystem;
    const fs::path data = temp / "appdata" / "dunmere" / "data";
    kestrin::sync::proto::Manifest manifest;
    manifest.version = "1";
    manifest.packs = {{"a.pak", "1", kestrin::storage::blake3_hex("pack a"), 0, 0}};
    const std::string encoded = *kestrin::sync::proto::encode_manifest(manifest);
    content.server().Get("/manifest", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(encoded, "application/octet-stream");
    });
    content.server().Get("/data/a.pak", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("pack a", "application/octet-stream");
    });
    serve_login(500, "");
    start_servers();
    // Installed at this version, with a pack damaged in a way its facts do
    // not show: the record vouches for the file as it is.
    kestrin::testing::write_text(data / "version.txt", "1");
    // The damaged pack differs from the good one in a single letter, so both are 6 bytes long and
    // the size gives nothing away.
    kestrin::testing::write_text(data / "a.pak", "pack A");
    kestrin::sync::VerifiedPacks record;
    // The last full check is set to now, so the start has no reason to make another and takes the
    // record's word.
    record.full_check = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // Pairs the checksum of the good pack with the facts of the damaged file. The file must
    // therefore be written first, and not touched afterwards, or its facts would no longer match
    // the record.
    record.packs["a.pak"] = {manifest.packs[0].checksum_blake3,
                             *kestrin::storage::file_facts(data / "a.pak")};
    ASSERT_TRUE(kestrin::sync::write_verified_packs(data, record));

    LauncherRun run = this->run("repair");
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exit_status, 0) << run.stderr_text;
    EXPECT_EQ(run.report.count("timeout"), 0u) << run.report["timeout"];
    // Proves the setup works: the start accepted the damaged pack. Without this the repair could
    // seem to succeed on a file the start had already replaced.
    EXPECT_EQ(run.report.at("first_status"), "Todo actualizado");
    EXPECT_EQ(run.report.at("sync_page"), "shown");
    // The repair ends as an update does, then says what it restored on the login page.
    EXPECT_EQ(run.report.at("final_status"), "Actualización completada — v1");
    EXPECT_EQ(run.report.at("note"), "Archivos restaurados: a.pak");
    // One manifest request for the start and one for the repair, but a single download of the
    // pack, which belongs to the repair.
    EXPECT_EQ(content.count("/manifest"), 2u);
    EXPECT_EQ(content.count("/data/a.pak"), 1u);
    EXPECT_EQ(read_text(data / "a.pak"), "pack a");
}

// A client at the release's version whose game program was deleted, served
// by the release host on loopback (the program is the test's fake game).
class GameClientTest : public LauncherTest {
  protected:
    std::filesystem::path client = temp / "appdata" / "dunmere" / "client";
    // The manifest names the client from this request on (the first is 1).
    int releases_from_request = 1;
    // Atomic because it is counted on the server's side while the test runs on its own thread.
    std::atomic<int> manifest_requests{0};
    std::string encoded;
    std::string archive;

    void SetUp() override {
        LauncherTest::SetUp();
        // With the override gone, the launcher has to use the installed client and its
        // client.toml, which is what these tests are about.
        env.unset("GAME_EXECUTABLE");
        // Built before the manifest, which carries the archive's checksum and size. The program
        // inside is the fake game itself, so once it is unpacked it can really run.
        archive = kestrin::testing::archive_bytes(
            kestrin::testing::ArchiveFormat::TarGz,
            {kestrin::testing::executable_entry("bin/game", read_text(KESTRIN_FAKE_GAME)),
             kestrin::testing::file_entry("readme.txt", "1.0")});
        kestrin::sync::proto::Manifest manifest;
        manifest.version = "1";
        manifest.releases = {{std::string(kestrin::sync::PLATFORM_KEY), "1.0",
                              "builds/client.tar.gz", kestrin::storage::blake3_hex(archive),
                              archive.size(), "bin/game", 0}};
        encoded = *kestrin::sync::proto::encode_manifest(manifest);
        content.server().Get("/manifest", [this](const httplib::Request&, httplib::Response& res) {
            // The counter goes up before the comparison. With the default 1, the first request
            // gives 1 >= 1 and names the client; with 2, the first gives 1 >= 2 and gets an empty
            // manifest, and the second names it.
            const bool named = ++manifest_requests >= releases_from_request;
            res.set_content(named ? encoded : "", "application/octet-stream");
        });
        content.server().Get("/releases/builds/client.tar.gz",
                             [this](const httplib::Request&, httplib::Response& res) {
                                 res.set_content(archive, "application/octet-stream");
                             });
        serve_login(200, R"({"token":"t"})");
        start_servers();
        // Replaces the dead port set by the base fixture. The path in the manifest is appended to
        // this address, which gives the route registered above.
        env.set("RELEASES_HOST", content.url() + "/releases");
        // Installed by the launcher at 1.0; then the program went.
        kestrin::testing::write_text(client / "readme.txt", "1.0");
        // The record says version 1.0, the same as the manifest, and names a program that is not
        // on disk. A comparison of versions alone would find nothing to do.
        kestrin::testing::write_text(client / "client.toml",
                                     "version = \"1.0\"\nexecutable = \"bin/game\"\n");
    }

    // Waits up to about 30 seconds for the launched program's file, then returns its text for the
    // tests to compare.
    std::string game_arguments() {
        // The game may still be writing when the launcher has gone.
        const auto args_file = temp / "game-args.txt";
        for (int i = 0; i < 1500 && !std::filesystem::exists(args_file); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return read_text(args_file);
    }
};

TEST_F(GameClientTest, AnOrdinaryStartRestoresADeletedGameProgramAndSaysSo) {
    LauncherRun run = this->run("start_restores");
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exit_status, 0) << run.stderr_text;
    EXPECT_EQ(run.report.count("timeout"), 0u) << run.report["timeout"];
    EXPECT_EQ(run.report.at("final_status"), "Actualización completada — v1");
    EXPECT_EQ(run.report.at("note"), "Archivos restaurados: el cliente del juego completo");
    EXPECT_EQ(content.count("/releases/builds/client.tar.gz"), 1u);
    EXPECT_EQ(read_text(client / "readme.txt"), "1.0");
    // Checks only that the text starts with the token's line; the full list of arguments is
    // compared in the test of a successful login.
    EXPECT_EQ(game_arguments().rfind("--session-token=t\n", 0), 0u);
    EXPECT_NE(run.stderr_text.find("[sync] restored the whole game client\n"), std::string::npos)
        << run.stderr_text;
}

// The start cannot see the client (the manifest names none), so the game
// fails to start; the error offers the repair, which brings the program
// back, says so in place of the error, and the game then starts.
TEST_F(GameClientTest, ALaunchFailureOffersTheRepairWhichReplacesTheError) {
    // Set after SetUp but before the launcher runs, which is in time because the handler reads the
    // field on each request.
    releases_from_request = 2;  // the repair's
    LauncherRun run = this->run("launch_repair");
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exit_status, 0) << run.stderr_text;
    EXPECT_EQ(run.report.count("timeout"), 0u) << run.report["timeout"];
    // Only the start of the message is compared, up to the colon after the path, because the
    // system's own reason follows it.
    EXPECT_EQ(
        run.report.at("launch_error")
            .rfind("No se pudo lanzar el juego '" + (client / "bin" / "game").string() + "': ", 0),
        0u)
        << run.report.at("launch_error");
    EXPECT_EQ(run.report.at("repair_offered"), "1");
    EXPECT_EQ(run.report.at("sync_page"), "shown");
    EXPECT_EQ(run.report.at("final_status"), "Actualización completada — v1");
    EXPECT_EQ(run.report.at("note"), "Archivos restaurados: el cliente del juego completo");
    EXPECT_EQ(run.report.at("note_is_error"), "0");
    // Once the client is restored the offer must go away along with the error it belonged to.
    EXPECT_EQ(run.report.at("repair_offered_after"), "0");
    EXPECT_EQ(game_arguments().rfind("--session-token=t\n", 0), 0u);
    EXPECT_EQ(auth.count("/login"), 2u);
}

// A download folder that cannot be written: the log goes beside
// session.toml, and "Copiar detalles" names that file, which holds the lines.
TEST_F(LauncherTest, WithAnUnwritableDownloadFolderTheLogIsBesideTheSettingsAndTheDetailsSaySo) {
    // A regular file stands where a parent folder is needed, so nothing can be created below it
    // whatever rights the test runs with.
    kestrin::testing::write_text(temp / "not-a-folder", "a file");
    // The path is in single quotes, which in TOML make a literal string, so backslashes in a path
    // are not read as escapes.
    kestrin::testing::write_text(
        temp / "session.toml",
        "[settings]\ndownload_dir = '" + (temp / "not-a-folder" / "juegos").string() + "'\n");
    serve_empty_manifest();
    start_servers();

    LauncherRun run = this->run("copy_sync_details");
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exit_status, 0) << run.stderr_text;
    EXPECT_EQ(run.report.count("timeout"), 0u) << run.report["timeout"];
    const std::filesystem::path log_file = temp / "launcher.log";
    const std::string copied = run.report.at("copied");
    // The bars on both sides stand for line breaks, so the file's path has to be the whole rest of
    // its line and not just the start of a longer one.
    EXPECT_NE(copied.find("|Registro: " + log_file.string() + "|"), std::string::npos) << copied;
    const std::string log = read_text(log_file);
    // The fallback log must also say which file could not be written, so that support can tell why
    // it lies in this place.
    EXPECT_NE(
        log.find("[log] " + (temp / "not-a-folder" / "juegos" / "logs" / "launcher.log").string() +
                 " cannot be written ("),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("[launcher] v"), std::string::npos) << log;
    EXPECT_NE(log.find("[sync] error (critical=true): "), std::string::npos) << log;
}

// A login service that echoes the request in its error: the password typed
// reaches neither the window, nor "Copiar detalles", nor the log.
TEST_F(LauncherTest, AnEchoedPasswordIsHiddenOnScreenAndInTheLog) {
    serve_empty_manifest();
    auth.server().Post("/login", [](const httplib::Request& req, httplib::Response& res) {
        res.status = 401;
        // Sends back the complete JSON body, so the password returns inside a longer text and has
        // to be found there.
        res.set_content("bad request: " + req.body, "text/plain");
    });
    start_servers();

    LauncherRun run = this->run("login_fails");
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.report.count("timeout"), 0u) << run.report["timeout"];
    // The four letters of "mala" become eight asterisks, so the mask does not give away the
    // length, while the user name and the rest of the message stay readable.
    EXPECT_EQ(run.report.at("status"),
              R"(Error 401: bad request: {"username":"ana","password":"********"})");
    EXPECT_EQ(run.report.at("copied").find("mala"), std::string::npos) << run.report.at("copied");
    const std::string log = read_text(temp / "appdata" / "dunmere" / "logs" / "launcher.log");
    EXPECT_NE(
        log.find(
            R"([login] failed: Error 401: bad request: {"username":"ana","password":"********"})"),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find("mala"), std::string::npos) << log;
    EXPECT_EQ(run.stderr_text.find("mala"), std::string::npos) << run.stderr_text;
}

// A player whose download folder cannot be written changes it from the
// failed sync page and succeeds, without leaving the window.
TEST_F(LauncherTest, AnUnwritableFolderIsChangedFromTheFailedSyncPageAndTheRetryUsesIt) {
    namespace fs = std::filesystem;
    kestrin::testing::SmallDisk read_only(64 * 1024, kestrin::testing::SmallDisk::Mode::read_only);
    // Mounting a disk may not be possible on every machine; the test is then skipped with the
    // reason instead of failing.
    if (!read_only.mounted()) GTEST_SKIP() << read_only.skip_reason();
    kestrin::testing::write_text(
        temp / "session.toml", "[settings]\ndownload_dir = '" + read_only.path().string() + "'\n");
    // The folder does not exist yet and has a space in its name, so the new setting has to cope
    // with both.
    const fs::path chosen = temp / "otra carpeta";
    env.set("KESTRIN_TEST_NEW_FOLDER", chosen.string());
    kestrin::sync::proto::Manifest manifest;
    manifest.version = "1";
    manifest.packs = {{"a.pak", "1", kestrin::storage::blake3_hex("pack a"), 0, 0}};
    const std::string encoded = *kestrin::sync::proto::encode_manifest(manifest);
    content.server().Get("/manifest", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(encoded, "application/octet-stream");
    });
    content.server().Get("/data/a.pak", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("pack a", "application/octet-stream");
    });
    serve_login(500, "");
    start_servers();

    LauncherRun run = this->run("new_folder");
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exit_status, 0) << run.stderr_text;
    EXPECT_EQ(run.report.count("timeout"), 0u) << run.report["timeout"];
    // What to do first, then where and why, the system's reason in Spanish;
    // the log keeps the system's own words.
    const std::string failed = run.report.at("failed_status");
    EXPECT_EQ(failed.rfind("No se puede escribir en una carpeta del juego: elige otra carpeta de "
                           "descargas en Ajustes",
                           0),
              0u)
        << failed;
    EXPECT_TRUE(
        failed.ends_with("(" + read_only.path().string() + ": el disco es de solo lectura)"))
        << failed;
    // The same failure appears twice in different words: the window gives the reason in Spanish,
    // while stderr keeps the system's English text.
    EXPECT_NE(run.stderr_text.find(read_only.path().string() + ": Read-only file system)"),
              std::string::npos)
        << run.stderr_text;
    EXPECT_EQ(run.report.at("settings_error"), "");
    EXPECT_EQ(run.report.at("saved_notice"), "Carpeta guardada");
    EXPECT_EQ(run.report.at("back_status"), failed);
    EXPECT_EQ(run.report.at("final_status"), "Actualización completada — v1");
    // The pack lies under the new folder, which shows that the retry read the changed setting
    // instead of the one the launcher started with.
    EXPECT_EQ(read_text(chosen / "data" / "a.pak"), "pack a");
    // Nothing was asked of the server until the folder could take it.
    EXPECT_EQ(content.count("/manifest"), 1u);
}

// A start without the content server: the login page says so quietly and
// offers a new run, which finds the server back. A wrong password on the way
// is selected, so that typing replaces it.
TEST_F(LauncherTest, AnOfflineStartShowsASignOnTheLoginPageWhoseRetrySyncsAgain) {
    std::atomic<int> manifests{0};
    content.server().Get("/manifest", [&](const httplib::Request&, httplib::Response& res) {
        // The old value is compared, so the first request sees 0 and gets the 404, and later ones
        // get the empty manifest.
        if (manifests++ == 0) {
            res.status = 404;
            res.set_content("no", "text/plain");
        } else {
            res.set_content("", "application/octet-stream");
        }
    });
    serve_login(401, "Credenciales inválidas");
    start_servers();

    LauncherRun run = this->run("offline");
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exit_status, 0) << run.stderr_text;
    EXPECT_EQ(run.report.count("timeout"), 0u) << run.report["timeout"];
    // Only the beginning is fixed; the cause of the failure follows in the parentheses.
    EXPECT_EQ(run.report.at("offline_status")
                  .rfind("Servidor no disponible, usando datos en caché. (", 0),
              0u)
        << run.report.at("offline_status");
    EXPECT_EQ(run.report.at("offline_sign"), "1");
    EXPECT_EQ(run.report.at("offline_text"),
              "Sin conexión con el servidor de contenido: se usan los archivos instalados.");
    EXPECT_EQ(run.report.at("selected"), "mala");
    EXPECT_EQ(run.report.at("password_focused"), "1");
    EXPECT_EQ(run.report.at("retry_offline"), "0");
    EXPECT_EQ(run.report.at("final_status"), "Todo actualizado");
    EXPECT_EQ(run.report.at("final_sign"), "0");
    // The failed request of the start and the one made by the retry; a third would mean that
    // something synced without being asked.
    EXPECT_EQ(content.count("/manifest"), 2u);
    // The retry is a run like the start's, without the launcher's update check.
    EXPECT_EQ(count_lines_starting(run.stderr_text, "[update] "), 1u) << run.stderr_text;
}

TEST_F(LauncherTest, CriticalSyncErrorOffersARetryThatSyncsAgainWithoutAnUpdateCheck) {
    std::atomic<int> manifests{0};
    content.server().Get("/manifest", [&](const httplib::Request&, httplib::Response& res) {
        // First: version "1" with one pack "a", which cannot be downloaded.
        // Then: an empty manifest, which ends up to date.
        if (manifests++ == 0) {
            res.set_content(std::string("\x0a\x01\x31\x1a\x03\x0a\x01\x61", 8),
                            "application/octet-stream");
        } else {
            res.set_content("", "application/octet-stream");
        }
    });
    // With the pack refused and no copy installed, the first run cannot complete, which makes the
    // error critical rather than an offline start.
    content.server().Get("/data/a",
                         [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    serve_login(500, "");
    start_servers();

    LauncherRun run = this->run("retry");
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exit_status, 0) << run.stderr_text;
    EXPECT_EQ(run.report.count("timeout"), 0u) << run.report["timeout"];
    EXPECT_EQ(run.report.at("failed_page"), "0");
    EXPECT_FALSE(run.report.at("failed_status").empty());
    EXPECT_EQ(run.report.at("sync_error"), "0");
    EXPECT_EQ(run.report.at("final_status"), "Todo actualizado");
    EXPECT_EQ(content.count("/manifest"), 2u);
    // The failed status the player saw is part of the prefix, so the window and stderr must agree
    // on the wording, and the error must be logged once and not again by the retry.
    EXPECT_EQ(count_lines_starting(run.stderr_text, "[sync] error (critical=true): " +
                                                        run.report.at("failed_status")),
              1u)
        << run.stderr_text;
    // The update check runs once per start, not again on a retry.
    EXPECT_EQ(count_lines_starting(run.stderr_text, "[update] "), 1u) << run.stderr_text;
    // Built without trusted keys, which it says once per start.
    EXPECT_EQ(count_lines_starting(
                  run.stderr_text,
                  "[sync] content and launcher updates are not signature-checked: this launcher "
                  "was built without trusted keys"),
              1u)
        << run.stderr_text;
}

}  // namespace

int main(int argc, char** argv) {
    // Decided before GoogleTest is initialised. If the child went on to the tests, each of them
    // would start further children. The arguments are passed on unchanged.
    if (std::getenv(kScenarioVariable) != nullptr) return kestrin::shell::launcher_main(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
