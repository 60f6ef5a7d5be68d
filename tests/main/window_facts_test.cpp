// What the shell hands the window: messages a player can read, the window's
// place on small and scaled screens, the running launcher's version, and a
// window description whose properties do not match failing at start-up.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <filesystem>
#include <string>

#include "app_window.h"
#include "launcher_version.h"
#include "readable_message.h"
#include "screen_fit.h"
#include "ui_harness.h"
#include "update/installation.h"

namespace kestrin::shell {
namespace {

// A CDN's error page, as a login service behind one answers when it is down.
const std::string kCdnErrorPage = R"(<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <title>503 Service Unavailable</title>
  <style>
    body { font-family: sans-serif; margin: 4em auto; max-width: 40em; }
    h1   { font-size: 2em; }
  </style>
  <script>window.dataLayer = window.dataLayer || [];</script>
</head>
<body>
  <!-- edge node fra-12 -->
  <h1>Service   Unavailable</h1>
  <p>The server is temporarily unable to service your request due to maintenance
     downtime or capacity problems.&nbsp;Please try again later.</p>
  <p>Reference&#58; 18.4f2c1a7 &amp; 1702640311 &#x2014; edge</p>
</body>
</html>)";

// The whole output string is compared, so spacing counts too. Each tag turns into a space and runs
// of whitespace collapse into one: "<b>Bad</b> Gateway" keeps a single space between its words,
// and the CDN page ends in one. Nothing is trimmed, as "Error 403: " shows.
TEST(ReadableMessage, KeepsPlainMessagesAndReducesMarkupToItsWords) {
    struct Case {
        const char* name;
        std::string message;
        std::string shown;
    };
    // The CDN row shows that the head goes as a whole: its title would otherwise put a second
    // "Service Unavailable" before the heading. Character references are decoded only once a tag
    // has been found, so "a &lt; b" stays as written while the page's &#x2014; becomes a dash. A
    // "<" that opens no complete tag doesn't count as markup.
    const Case cases[] = {
        {"spanish text unchanged, the system's reason in Spanish",
         "Error de conexión: Couldn't connect to server",
         "Error de conexión: no se pudo conectar con el servidor"},
        {"empty body kept as is", "Error 403: ", "Error 403: "},
        {"em dash and accents", "Actualización completada — v1.4.2",
         "Actualización completada — v1.4.2"},
        {"a lone < is text", "Error 400: a < b && c > d", "Error 400: a < b && c > d"},
        {"references outside markup stay", "Error 400: a &lt; b", "Error 400: a &lt; b"},
        {"line breaks become spaces", "Error 500: first\nsecond\r\n\tthird",
         "Error 500: first second third"},
        {"tags go", "Error 502: <b>Bad</b> Gateway", "Error 502: Bad Gateway"},
        {"cdn page", "Error 503: " + kCdnErrorPage,
         "Error 503: Service Unavailable The server is temporarily unable to service your "
         "request due to maintenance downtime or capacity problems. Please try again later. "
         "Reference: 18.4f2c1a7 & 1702640311 — edge "},
        {"unclosed tag is text", "Error 400: <b unclosed", "Error 400: <b unclosed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readable_message(c.message), c.shown);
    }
}

// The limit counts characters, not bytes, and the ellipsis comes on top of it, so a cut message is
// MAX_MESSAGE_CHARS + 1 characters long.
TEST(ReadableMessage, LongTextsAreCutAtACharacterWithAnEllipsis) {
    const std::string words(2000, 'x');
    const std::string cut = readable_message("Error 500: " + words);
    // "Error 500: " takes 11 characters of the limit, which leaves MAX_MESSAGE_CHARS - 11 for the
    // x's.
    EXPECT_EQ(cut, "Error 500: " + std::string(MAX_MESSAGE_CHARS - 11, 'x') + "…");

    // Never inside a multi-byte character.
    std::string accents;
    // In UTF-8 "ñ" takes two bytes, so a cut made by byte count would keep too few of them or
    // split one. The 400 must stay above MAX_MESSAGE_CHARS, or nothing is cut and the expected
    // ellipsis is missing.
    for (int i = 0; i < 400; ++i) accents += "ñ";
    const std::string cut_accents = readable_message(accents);
    std::string expected;
    for (std::size_t i = 0; i < MAX_MESSAGE_CHARS; ++i) expected += "ñ";
    EXPECT_EQ(cut_accents, expected + "…");
}

// A login service that echoes the request: the password typed never comes
// through, in whatever form the echo holds it.
TEST(ReadableMessage, HidesThePasswordInEveryFormAnEchoHoldsIt) {
    struct Case {
        const char* name;
        std::string message;
        std::string secret;
        std::string shown;
    };
    // Sized so that hiding decides whether a cut happens. With " password=" (10) and 26 letters
    // the raw text is 16 characters over the limit, and cutting first would leave "abcdefghij"
    // readable. With eight asterisks instead it is 2 characters under, so no ellipsis is expected.
    const std::string long_text(MAX_MESSAGE_CHARS - 20, 'x');
    // The secret column holds the password as typed, while the message may hold it encoded: a"b\c
    // appears in JSON as a\"b\\c, and m&la in markup as m&amp;la. The mask is eight asterisks
    // whatever the password's length, so the length isn't shown either.
    const Case cases[] = {
        {"as typed", "bad: ana / mala", "mala", "bad: ana / ********"},
        {"every time", "mala mala", "mala", "******** ********"},
        {"in our JSON body", R"(bad: {"password":"a\"b\\c"})", R"(a"b\c)",
         R"(bad: {"password":"********"})"},
        {"in markup", "Error: <b>m&amp;la</b>", "m&la", "Error: ******** "},
        // Hidden before the message is cut: no head of it is left at the end.
        {"where the message is cut", long_text + " password=abcdefghijklmnopqrstuvwxyz",
         "abcdefghijklmnopqrstuvwxyz", long_text + " password=********"},
        {"an empty password hides nothing", "Error 401: nada", "", "Error 401: nada"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readable_message(c.message, c.secret), c.shown);
    }
}

// The scale is the smallest of 1, width / 900 and height / 560, so the window shrinks to fit but
// never grows. The shrunken window keeps its proportions and is centred in the available area,
// whose own origin is added.
TEST(FitWindow, CentresOnRoomyScreensAndScalesDownOnSmallOnes) {
    struct Case {
        const char* name;
        QRect available;  // logical pixels
        QRect geometry;
        double scale;
    };
    const QSize preferred(900, 560);
    // Sizes and offsets are rounded down. For 683x360 the scale is 360 / 560, the width 578.57
    // becomes 578 and the left edge (683 - 578) / 2 = 52.5 becomes 52. On the second screen the
    // left edge is 1920 + (1280 - 900) / 2 = 2110 and the top 32 + (768 - 560) / 2 = 136.
    const Case cases[] = {
        {"1920x1080 at 1", QRect(0, 0, 1920, 1040), QRect(510, 240, 900, 560), 1.0},
        {"exactly fits", QRect(0, 0, 900, 560), QRect(0, 0, 900, 560), 1.0},
        {"second screen with a top bar", QRect(1920, 32, 1280, 768), QRect(2110, 136, 900, 560),
         1.0},
        // 1280x800 at 150 %, a 48 px taskbar: 853x501 logical.
        {"1280x800 at 1.5", QRect(0, 0, 853, 501), QRect(24, 0, 805, 501), 501.0 / 560.0},
        // 1366x768 at 200 %: 683x384.
        {"1366x768 at 2", QRect(0, 0, 683, 360), QRect(52, 0, 578, 360), 360.0 / 560.0},
        {"narrow", QRect(0, 0, 600, 900), QRect(0, 263, 600, 373), 600.0 / 900.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowPlacement placement = fit_window(c.available, preferred);
        EXPECT_EQ(placement.geometry, c.geometry);
        // The scale is the exact ratio, not one worked back from the rounded size: 805 / 900 would
        // differ from 501 / 560.
        EXPECT_DOUBLE_EQ(placement.content_scale, c.scale);
        // Rounding a size up could push the window a pixel past the screen's edge, which this
        // check would catch.
        EXPECT_TRUE(c.available.contains(placement.geometry));
    }
}

// The version comes from the package descriptor in the executable's own directory. No executable
// is created here: the path alone leads to the descriptor.
TEST(LauncherVersion, IsTheInstalledPackagesElseTheProjects) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path root = dir.path().toStdString();
    const auto current = root / "current";
    std::filesystem::create_directories(current);
    QFile descriptor(QString::fromStdString((current / "kestrin-package.json").string()));
    ASSERT_TRUE(descriptor.open(QIODevice::WriteOnly));
    descriptor.write(QByteArray::fromStdString(update::serialize_descriptor(
        {.id = "kestrin-launcher", .version = "1.1.0", .channel = ""})));
    // Closing flushes the buffered bytes to disk, so the lookup below reads a complete descriptor.
    descriptor.close();

    EXPECT_EQ(launcher_version_for(current / "kestrin-launcher"), "1.1.0");
    // This directory doesn't exist, which leads to the project's version rather than an error.
    EXPECT_EQ(launcher_version_for(root / "elsewhere" / "kestrin-launcher"), PROJECT_VERSION);
    // Pins the build's version, so raising it means changing this line. It also has to differ from
    // the 1.1.0 above, or the two lookups could not be told apart.
    EXPECT_EQ(PROJECT_VERSION, "1.0.0");
}

TEST(AppWindowCreation, FailsWhenTheWindowLacksAPropertyOrTypesItOtherwise) {
    // Qt needs its application object before any window can be created.
    testing::ensure_gui_app();
    // A window like ours with one property changed each time.
    const QString window = QStringLiteral(R"(import QtQuick
Window {
    %1
    property bool is_loading; property bool remember_me; property string username_value
    property string status_message; property bool status_is_error; property string sync_status
    property bool status_offers_repair
    property real sync_progress; property string sync_totals; property bool sync_error
    property real sync_announced_progress; property string sync_announced_totals
    property bool sync_offline; property string download_dir_value
    property string settings_error; property bool settings_saved
    property list<string> language_model
    property int language_index; property real content_scale: 1; property string launcher_version
    signal window_drag_begin; signal window_drag(real dx, real dy); signal minimize_requested
    signal quit_requested; signal sync_retry_requested; signal sync_repair_requested
    signal login_requested(string user, string password)
    signal settings_download_dir_changed(string path); signal settings_language_changed(int index)
    signal copy_details_requested(string message)
})");
    struct Case {
        const char* declaration;
        const char* error;  // empty: created
    };
    // The error tells a missing name from a wrong type, and gives the type by its C++ name: a QML
    // string is reported as QString. The readonly row has the right type and still fails, because
    // the shell has to write the property.
    const Case cases[] = {
        {"property int page", ""},
        {"property int pgae", "creating the window: it has no property page"},
        {"property string page",
         "creating the window: property page is QString, expected writable int"},
        {"readonly property int page: 0",
         "creating the window: property page is int, expected writable int"},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.declaration);
        const QString path = dir.filePath(QStringLiteral("Window.qml"));
        QFile file(path);
        // Every case rewrites the same file. Truncating keeps the tail of a longer earlier text
        // from staying behind a shorter one.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(window.arg(QString::fromUtf8(c.declaration)).toUtf8());
        // The file has to be closed, and so flushed, before create() loads it by its URL.
        file.close();
        const auto created =
            AppWindow::create({.qml_url = QUrl::fromLocalFile(path).toString().toStdString()});
        if (std::string(c.error).empty()) {
            EXPECT_TRUE(created.has_value()) << created.error();
        } else {
            // Stops the test here, since error() below may be read only when creation failed.
            ASSERT_FALSE(created.has_value());
            EXPECT_EQ(created.error(), c.error);
        }
    }
}

}  // namespace
}  // namespace kestrin::shell
