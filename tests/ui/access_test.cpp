// The window for every player: keyboard only, long messages, English, and the
// footer's version. The real QML, offscreen, driven by keys.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QFont>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "status_bridge.h"
#include "sync_worker.h"
#include "ui_harness.h"

namespace kestrin::testing {
namespace {

using shell::AppWindow;

// Records the window's callbacks as short strings in the order they fire, so a test can compare
// the whole list and notice extra calls too. The callbacks capture this object's address, so it
// must stay where it was built for as long as the window can call them.
struct Calls {
    std::vector<std::string> list;
    explicit Calls(AppWindow& window) {
        window.on_minimize_requested([this] { list.push_back("minimize"); });
        window.on_quit_requested([this] { list.push_back("quit"); });
        window.on_sync_retry_requested([this] { list.push_back("retry"); });
        window.on_sync_repair_requested([this] { list.push_back("repair"); });
        // Both values go into the entry with a bar between them, so a login with empty fields
        // reads "login(|)".
        window.on_login_requested([this](const std::string& user, const std::string& password) {
            list.push_back("login(" + user + "|" + password + ")");
        });
        window.on_settings_language_changed(
            [this](int index) { list.push_back("language(" + std::to_string(index) + ")"); });
    }
};

class AccessTest : public ::testing::Test {
  public:
    // The harness has to be declared before the recorder: members are built in this order, and the
    // recorder registers itself on the harness's window.
    WindowHarness ui;
    Calls calls{ui.window()};

    // Switches the page and then waits until the named item can be found, since setting the number
    // does not promise that the page's items exist already.
    void open_page(int page, const char* name) {
        ui.window().set_page(page);
        ASSERT_TRUE(wait_until([&] { return ui.try_item(name) != nullptr; }));
    }

    // The objectName of the item with active focus, or of its nearest named
    // ancestor (a text field's input is named "input", inside its box).
    QString focused() const {
        // Climbs from the focused item until one has a name. Without any focus the loop does not
        // run and the name stays empty, so the check below must compare the name before it touches
        // the item.
        QQuickItem* item = ui.quick().activeFocusItem();
        QString name;
        while (item != nullptr && (name = item->objectName()).isEmpty()) item = item->parentItem();
        if (name == QLatin1String("input") && item->parentItem() != nullptr) {
            return item->parentItem()->objectName();
        }
        return name;
    }

    void tab() { ui.press_key(Qt::Key_Tab); }
};

TEST_F(AccessTest, TabVisitsEveryControlOfEachPageInOrder) {
    struct Case {
        const char* name;
        std::function<void(AccessTest&)> open;
        std::vector<QString> order;  // from the initial focus round to it again
    };
    const Case cases[] = {
        {"login, no name",
         [](AccessTest& t) { t.open_page(1, "loginPage"); },
         {"usernameBox", "passwordBox", "rememberBox", "submitButton", "settingsButton",
          "minimizeButton", "closeButton", "usernameBox"}},
        {"login, remembered name",
         [](AccessTest& t) {
             // The name is filled in before the page opens, because it decides where the first
             // focus falls: on the password instead of the username.
             t.ui.window().set_username_value("ana");
             t.open_page(1, "loginPage");
         },
         {"passwordBox", "rememberBox", "submitButton", "settingsButton", "minimizeButton",
          "closeButton", "usernameBox", "passwordBox"}},
        {"settings",
         [](AccessTest& t) { t.open_page(2, "settingsPage"); },
         {"folderBox", "languageRow0", "languageRow1", "repairButton", "volverButton",
          "minimizeButton", "closeButton", "backArrow", "folderBox"}},
        // The failed page puts the focus on "Reintentar" itself, and the
        // title bar comes last: Tab and Enter never minimise the launcher.
        {"sync failed",
         [](AccessTest& t) {
             // The failed state belongs to the sync page, which is already showing, so this case
             // sets the error and waits for the retry button instead of opening a page.
             t.ui.window().set_sync_error(true);
             ASSERT_TRUE(wait_until([&] { return t.ui.try_item("retryButton") != nullptr; }));
         },
         {"retryButton", "syncSettingsButton", "syncCopyDetails", "minimizeButton", "closeButton",
          "retryButton"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.open(*this);
        // The first entry is where the page itself put the focus, before any Tab. The loop then
        // presses Tab once for each further name: the 8 names of the first case take 7 presses and
        // end on "usernameBox" again.
        std::vector<QString> seen{focused()};
        for (std::size_t i = 1; i < c.order.size(); ++i) {
            tab();
            seen.push_back(focused());
        }
        EXPECT_EQ(seen, c.order);
        // Leaves the page and clears the error and the name, so that the next case starts fresh. A
        // name left over would move the first focus of a later login page.
        ui.window().set_page(0);
        ui.window().set_sync_error(false);
        ui.window().set_username_value("");
    }
}

// What a screen reader finds on each page: every node it can move the focus
// to has a name to read. On the failed page also the hidden ones, which the
// accessibility bus lists too; elsewhere messages are named only while shown,
// so that their appearing is read out.
TEST_F(AccessTest, EveryFocusableNodeHasAName) {
    struct Case {
        const char* name;
        std::function<void(AccessTest&)> open;
        bool hidden_too;
    };
    const Case cases[] = {
        {"sync failed, long message",
         [](AccessTest& t) {
             // 600 characters without a space make the message far too long for its column, so the
             // failed page is checked in its cut state.
             t.ui.window().set_sync_status(std::string(600, 'x') + " y");
             t.ui.window().set_sync_error(true);
             ASSERT_TRUE(wait_until([&] { return t.ui.try_item("retryButton") != nullptr; }));
         },
         true},
        {"login, offline",
         [](AccessTest& t) {
             t.ui.window().set_sync_offline(true);
             t.open_page(1, "loginPage");
         },
         false},
        {"settings", [](AccessTest& t) { t.open_page(2, "settingsPage"); }, false},
    };
    // Goes through the accessibility tree depth first and collects the focusable nodes without a
    // name. It is a std::function because the lambda has to call itself for the children.
    std::function<void(QAccessibleInterface*, bool, std::vector<std::string>&)> walk =
        [&](QAccessibleInterface* node, bool hidden_too, std::vector<std::string>& unnamed) {
            if (node == nullptr) return;
            const QAccessible::State state = node->state();
            // Hidden nodes count only where the case asks for them. The walk still goes on into
            // their children, whose own state decides for them.
            if (state.focusable && (hidden_too || !state.invisible) &&
                node->text(QAccessible::Name).isEmpty()) {
                // The object name and class tell which control to mend. A node without an object
                // behind it is listed as "?".
                QObject* object = node->object();
                unnamed.push_back(object ? object->objectName().toStdString() + " (" +
                                               object->metaObject()->className() + ")"
                                         : "?");
            }
            for (int i = 0; i < node->childCount(); ++i) walk(node->child(i), hidden_too, unnamed);
        };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.open(*this);
        // Lets pending events run first, so that the tree is read after the page has settled.
        process_events(50);
        std::vector<std::string> unnamed;
        // The window is the root of the walk, so the title bar is covered along with the page.
        walk(QAccessible::queryAccessibleInterface(&ui.quick()), c.hidden_too, unnamed);
        EXPECT_TRUE(unnamed.empty()) << ::testing::PrintToString(unnamed);
        ui.window().set_page(0);
        ui.window().set_sync_error(false);
    }
}

TEST_F(AccessTest, FocusedControlsShowTheAccentRing) {
    // The username has the first focus here, so two Tabs lead past the password to the check box.
    open_page(1, "loginPage");
    tab();  // password
    tab();  // check box
    // Finds the ring by its looks, as it is not looked up by name: a visible direct child with a
    // border, not stacked behind its parent, and with a fully transparent fill. A null result
    // means that no ring is showing, which the end of this test relies on.
    auto ring_of = [&](const char* name) {
        for (QQuickItem* child : ui.item(name)->childItems()) {
            if (child->property("border").isValid() && child->z() >= 0 &&
                child->property("visible").toBool() &&
                child->property("color").value<QColor>().alpha() == 0) {
                return child;
            }
        }
        // The cast gives this return the same type as the one in the loop, which a lambda without
        // a declared return type needs.
        return static_cast<QQuickItem*>(nullptr);
    };
    QQuickItem* ring = ring_of("rememberBox");
    ASSERT_NE(ring, nullptr);
    // A border is a grouped property, so it is read as an object first and its colour is taken
    // from that.
    EXPECT_EQ(ring->property("border").value<QObject*>()->property("color").value<QColor>(),
              QColor("#c4b5fd"));
    tab();  // submit
    // The ring has to move with the focus: gone from the check box and present on the button.
    EXPECT_EQ(ring_of("rememberBox"), nullptr);
    EXPECT_NE(ring_of("submitButton"), nullptr);
}

TEST_F(AccessTest, EnterAndSpaceActivateTheFocusedControlAndEscapeLeavesSettings) {
    // One row focuses a control on the given page, presses the key and then expects one recorded
    // call, or none if the text is empty, and the page shown afterwards.
    struct Case {
        const char* control;
        Qt::Key key;
        int page;  // opened first
        std::string call;
        int page_after;
    };
    const Case cases[] = {
        {"submitButton", Qt::Key_Return, 1, "login(|)", 1},
        {"submitButton", Qt::Key_Space, 1, "login(|)", 1},
        {"settingsButton", Qt::Key_Space, 1, "", 2},
        {"settingsButton", Qt::Key_Enter, 1, "", 2},
        {"languageRow0", Qt::Key_Space, 2, "language(0)", 2},
        {"languageRow1", Qt::Key_Return, 2, "language(1)", 2},
        {"repairButton", Qt::Key_Return, 2, "repair", 2},
        {"volverButton", Qt::Key_Space, 2, "", 1},
        {"backArrow", Qt::Key_Return, 2, "", 1},
        {"folderBox", Qt::Key_Escape, 2, "", 1},
        {"languageRow0", Qt::Key_Escape, 2, "language(0)", 1},
        {"minimizeButton", Qt::Key_Space, 1, "minimize", 1},
        {"closeButton", Qt::Key_Return, 1, "quit", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.control) + " " + std::to_string(c.key));
        // Cleared for each row, because the list is compared as a whole and an earlier row's call
        // would spoil it.
        calls.list.clear();
        open_page(c.page, c.page == 1 ? "loginPage" : "settingsPage");
        QQuickItem* control = ui.item(c.control);
        ASSERT_NE(control, nullptr);
        // A text box keeps its keyboard input in an inner item, so the focus has to go there for
        // the key to arrive as it would for a player.
        if (QQuickItem* input = find_item(control, "input")) control = input;
        control->forceActiveFocus(Qt::TabFocusReason);
        // Escape alone would record nothing. The Space before it records "language(0)", and the
        // row then shows that leaving keeps that one call and adds no other.
        if (c.key == Qt::Key_Escape && std::string(c.control) == "languageRow0") {
            ui.press_key(Qt::Key_Space);  // a change, then Escape
        }
        ui.press_key(c.key);
        EXPECT_EQ(ui.window().page(), c.page_after);
        if (c.call.empty()) {
            EXPECT_TRUE(calls.list.empty());
        } else {
            // Comparing the whole list also fails if one key press fires the action twice.
            EXPECT_EQ(calls.list, std::vector<std::string>{c.call});
        }
        ui.window().set_page(0);
    }

    // The check box toggles by Space; while a login runs the buttons ignore keys.
    open_page(1, "loginPage");
    ui.item("rememberBox")->forceActiveFocus(Qt::TabFocusReason);
    ui.press_key(Qt::Key_Space);
    EXPECT_TRUE(ui.window().remember_me());
    // From here on a login counts as running. Both buttons can still be given the focus, but
    // neither Return on the first nor Space on the second may have an effect.
    ui.window().set_is_loading(true);
    calls.list.clear();
    ui.item("submitButton")->forceActiveFocus(Qt::TabFocusReason);
    ui.press_key(Qt::Key_Return);
    ui.item("settingsButton")->forceActiveFocus(Qt::TabFocusReason);
    ui.press_key(Qt::Key_Space);
    EXPECT_TRUE(calls.list.empty());
    // The settings button reports no call even when it works, as its rows in the table show, so
    // the unchanged page is the proof that it ignored the key.
    EXPECT_EQ(ui.window().page(), 1);
}

// Every control and message of the page lies inside the window and below the
// title bar.
void expect_inside(WindowHarness& ui, const std::vector<const char*>& names) {
    // The bounds come from the window's actual size, in the same scene coordinates that the items
    // are mapped to below.
    const QRectF window(0, 0, ui.quick().width(), ui.quick().height());
    for (const char* name : names) {
        SCOPED_TRACE(name);
        QQuickItem* item = ui.item(name);
        ASSERT_NE(item, nullptr);
        // An item's x and y are relative to its parent, so its own rectangle is mapped to the
        // scene before it is compared with the window.
        const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        EXPECT_TRUE(window.contains(box))
            << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
        EXPECT_GE(box.top(), 40.0);
    }
}

TEST_F(AccessTest, AnOverlongMessageStaysInItsColumnAndEveryControlInTheWindow) {
    // What a CDN's error page would look like if it reached the window whole.
    QString page = QStringLiteral(
        "Error 503: <!DOCTYPE html><html><head><title>503</title>"
        "<style>body{margin:0}</style></head><body>");
    // Each paragraph has 93 characters, so 30 of them give 2790, well above the 1400 asserted
    // below.
    for (int i = 0; i < 30; ++i) {
        page += QStringLiteral(
            "<p>The server is temporarily unable to service your request "
            "due to maintenance downtime.</p>\n");
    }
    // A long word without spaces offers no place to break a line, which would push the text out of
    // its column if it wrapped at spaces only.
    page += QStringLiteral(
        "<p>averyveryveryveryveryveryveryveryverylongtokenwithoutanyspaces"
        "averyveryveryveryveryveryveryveryverylongtoken</p></body></html>");
    const std::string message = page.toStdString();
    ASSERT_GT(message.size(), 1400u);

    struct Case {
        int page;
        const char* page_name;
        const char* message_item;
        // A pointer to the window's setter lets each row name the message it fills, while one loop
        // runs the same checks for all three pages.
        void (AppWindow::*set)(const std::string&);
        std::vector<const char*> controls;
    };
    const Case cases[] = {
        {0,
         "syncPage",
         "syncStatus",
         &AppWindow::set_sync_status,
         {"retryButton", "progressTrack", "syncPercent"}},
        {1,
         "loginPage",
         "statusMessage",
         &AppWindow::set_status_message,
         {"usernameBox", "passwordBox", "rememberBox", "submitButton", "settingsButton"}},
        {2,
         "settingsPage",
         "settingsError",
         &AppWindow::set_settings_error,
         {"backArrow", "folderBox", "languageRow0", "languageRow1", "repairButton",
          "volverButton"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page_name);
        // Set for each page, but it is the sync page that needs it: its retry button is in the
        // list of controls.
        ui.window().set_sync_error(true);
        open_page(c.page, c.page_name);
        (ui.window().*c.set)(message);
        process_events(50);
        QQuickItem* text = ui.item(c.message_item);
        // The item keeps the full text and cuts only what it draws, so the text property equals
        // the message although truncated is true.
        EXPECT_EQ(text->property("text").toString().toStdString(), message);
        EXPECT_LE(text->property("lineCount").toInt(), 4);
        EXPECT_TRUE(text->property("truncated").toBool());
        EXPECT_EQ(text->width(), 320.0);
        std::vector<const char*> names = c.controls;
        // The message is checked along with the controls, since it is the item most likely to grow
        // past an edge.
        names.push_back(c.message_item);
        expect_inside(ui, names);

        // The whole text is there for whoever asks: the hover tip and the
        // accessible description.
        ui.hover(text);
        // The tip is named after its message: "syncStatus" has "syncStatusDetails".
        QQuickItem* tip = ui.item(QString(c.message_item) + "Details");
        ASSERT_TRUE(wait_until([&] { return tip->isVisible(); }));
        // The tip is measured only after it has become visible, and in scene coordinates like the
        // controls it is compared with.
        const QRectF tip_box = tip->mapRectToScene(QRectF(0, 0, tip->width(), tip->height()));
        EXPECT_TRUE(QRectF(0, 0, 900, 560).contains(tip_box));
        // It covers none of the page's controls.
        for (const char* name : c.controls) {
            QQuickItem* control = ui.item(name);
            const QRectF box =
                control->mapRectToScene(QRectF(0, 0, control->width(), control->height()));
            EXPECT_FALSE(tip_box.intersects(box)) << name;
        }
        // The pointer has to leave before the keyboard part. Otherwise a tip still open from
        // hovering would pass for one opened by the focus.
        ui.hover_away();
        EXPECT_FALSE(tip->isVisible());

        // And for whoever uses the keyboard: Tab reaches the cut message,
        // which shows the whole text while it has the focus.
        bool reached = false;
        // The limit of 16 Tabs ends the search if the message cannot be reached. It is above the
        // number of stops on a page, so one full round fits in.
        for (int i = 0; i < 16 && !reached; ++i) {
            tab();
            reached = text->hasActiveFocus();
        }
        EXPECT_TRUE(reached);
        EXPECT_TRUE(tip->isVisible());
        // One more Tab takes the focus off the message, and the tip has to close with it.
        tab();
        EXPECT_FALSE(tip->isVisible());
    }
}

// WCAG contrast ratio of two opaque colours.
double contrast(const QColor& a, const QColor& b) {
    auto luminance = [](const QColor& c) {
        // Turns an sRGB channel from 0 to 1 into linear light. Dark values use the straight part
        // of the curve and the others the power, so 0 stays 0 and 1 stays 1.
        auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        // The three weights add up to 1, so white has a luminance of 1. Green counts most and blue
        // least, as the eye sees them.
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The opaque colour an item is drawn on: that of its nearest filled ancestor.
QColor background_of(QQuickItem* item, const QColor& window) {
    // Starts at the parent, because the item's own fill is not what lies behind it.
    for (QQuickItem* up = item->parentItem(); up != nullptr; up = up->parentItem()) {
        // Texts have a colour too, but no border property. Asking for both picks out filled
        // rectangles, and translucent ones are passed over for the next opaque one above.
        const QVariant color = up->property("color");
        if (color.isValid() && up->property("border").isValid() &&
            color.value<QColor>().alpha() == 255) {
            return color.value<QColor>();
        }
    }
    // No filled ancestor was found, so the item lies directly on the window.
    return window;
}

// Calls the function on the item first and then on everything below it, hidden items included, so
// callers that care about visibility must test for it themselves.
void visit(QQuickItem* item, const std::function<void(QQuickItem*)>& each) {
    each(item);
    for (QQuickItem* child : item->childItems()) visit(child, each);
}

// Every focus mark stands out 3:1 from what lies under it and from the
// control it surrounds (also the accent submit button and a hovered close
// button); every small text reads at 4.5:1 on what it is drawn on.
TEST_F(AccessTest, FocusMarksAndSmallTextsHaveEnoughContrast) {
    const QColor window_color = ui.quick().color();
    struct Page {
        int page;
        const char* name;
    };
    for (const Page& p : {Page{0, "syncPage"}, Page{1, "loginPage"}, Page{2, "settingsPage"}}) {
        SCOPED_TRACE(p.name);
        // The error states and messages are set for each page, so that error texts and the
        // controls that come with them are measured as well.
        ui.window().set_sync_error(true);
        ui.window().set_status_is_error(true);
        ui.window().set_status_message("Error 401: Credenciales inválidas");
        ui.window().set_settings_error("La ruta debe ser absoluta");
        open_page(p.page, p.name);
        // Every control the keyboard reaches, once round.
        const QString first = focused();
        // Normally ends when the focus is back on the first control. The limit of 20 stops a page
        // whose focus never returns there.
        for (int i = 0; i < 20; ++i) {
            QQuickItem* control = ui.quick().activeFocusItem();
            // The focus sits in a box's inner input, but the ring and the fill belong to the box
            // around it.
            if (control->objectName() == QLatin1String("input")) control = control->parentItem();
            // Hovering changes this button's fill, so the ring is measured against the hovered
            // colour.
            if (control->objectName() == QLatin1String("closeButton")) ui.hover(control);
            QQuickItem* ring = nullptr;
            // Takes the first visible item that has a ringColor, starting with the control itself.
            // Once one is found, the rest are ignored.
            visit(control, [&](QQuickItem* item) {
                if (ring == nullptr && item->isVisible() && item->property("ringColor").isValid())
                    ring = item;
            });
            SCOPED_TRACE(control->objectName().toStdString());
            ASSERT_NE(ring, nullptr);
            process_events(200);  // past the hover animations
            // Whole, never cut off by the window's edge (the title bar's buttons).
            const QRectF ring_box =
                ring->mapRectToScene(QRectF(0, 0, ring->width(), ring->height()));
            EXPECT_TRUE(QRectF(0, 0, ui.quick().width(), ui.quick().height()).contains(ring_box));
            const QColor mark = ring->property("ringColor").value<QColor>();
            // Compares the ring with the surface around the control. The check below compares it
            // with the control's own fill, which has a colour to measure only if it is opaque.
            EXPECT_GE(contrast(mark, background_of(control, window_color)), 3.0);
            const QColor own = control->property("color").value<QColor>();
            if (own.isValid() && own.alpha() == 255) {
                EXPECT_GE(contrast(mark, own), 3.0);
            }
            // The pointer leaves before the next Tab, so the following control is not measured in
            // a hovered state.
            ui.hover_away();
            tab();
            if (focused() == first) break;
        }
        process_events(300);  // every colour back at rest
        visit(ui.quick().contentItem(), [&](QQuickItem* item) {
            const QVariant font = item->property("font");
            // Keeps only visible, non-empty texts of at most 12 pixels. Items without a font or
            // text property, such as rectangles, drop out here too.
            if (!item->isVisible() || !font.isValid() || !item->property("text").isValid() ||
                item->property("text").toString().isEmpty() ||
                font.value<QFont>().pixelSize() > 12) {
                return;
            }
            const QColor color = item->property("color").value<QColor>();
            // The contrast formula takes opaque colours, so a translucent text is left out instead
            // of being given a wrong figure.
            if (color.alpha() != 255) return;
            EXPECT_GE(contrast(color, background_of(item, window_color)), 4.5)
                << item->property("text").toString().toStdString();
        });
    }
}

// Screen readers hear page titles as headings and only errors as alerts.
TEST_F(AccessTest, HeadingsAndAlerts) {
    // An item without an accessible interface gives NoRole, which equals none of the expected
    // roles, so it fails the comparison without a null access.
    auto role_of = [](QQuickItem* item) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
        return accessible ? accessible->role() : QAccessible::NoRole;
    };
    auto heading_named = [&](const QString& title) {
        bool found = false;
        visit(ui.quick().contentItem(), [&](QQuickItem* item) {
            // Text and role have to match on the same item: a title drawn as plain text does not
            // count.
            if (item->property("text").toString() == title && role_of(item) == QAccessible::Heading)
                found = true;
        });
        return found;
    };
    EXPECT_TRUE(heading_named(QStringLiteral("Actualizando")));
    ui.window().set_sync_status("Descargando textures.pak");
    EXPECT_EQ(role_of(ui.item("syncStatus")), QAccessible::StaticText);
    ui.window().set_sync_status("No se puede escribir en la carpeta /j.");
    // The role follows the error state: the same item was a plain text while the download was
    // running.
    ui.window().set_sync_error(true);
    EXPECT_EQ(role_of(ui.item("syncStatus")), QAccessible::AlertMessage);

    open_page(1, "loginPage");
    EXPECT_TRUE(heading_named(QString::fromUtf8("Iniciar sesión")));
    ui.window().set_status_message("Bienvenido");
    EXPECT_EQ(role_of(ui.item("statusMessage")), QAccessible::StaticText);
    // The message is still "Bienvenido", so the change of role can only come from the error flag,
    // not from the wording.
    ui.window().set_status_is_error(true);
    EXPECT_EQ(role_of(ui.item("statusMessage")), QAccessible::AlertMessage);
    open_page(2, "settingsPage");
    EXPECT_TRUE(heading_named(QStringLiteral("Ajustes")));
}

// Counts what a screen reader is sent about an item: the changes of its
// accessible name and description (each one an event on the bus) and of its
// value.
struct Heard {
    QSignalSpy names;
    QSignalSpy descriptions;
    QSignalSpy values;

    static QObject* attached_to(QQuickItem* item) {
        for (QObject* child : item->children()) {
            // The attached object is a child of the item and is recognised by its class name,
            // which spares the test from including Qt's private header.
            if (QByteArray(child->metaObject()->className()) == "QQuickAccessibleAttached")
                return child;
        }
        // Reports the failure and still returns an object, so that the spies are not built on a
        // null pointer.
        ADD_FAILURE() << "no Accessible on " << item->objectName().toStdString();
        return item;
    }
    explicit Heard(QQuickItem* item)
        : names(attached_to(item), SIGNAL(nameChanged())),
          descriptions(attached_to(item), SIGNAL(descriptionChanged())),
          values(item, SIGNAL(valueChanged())) {}
};

// A fast download of 38 small packs, as the sync worker hands it to the
// window: the bar and its percentage follow every step; the progress bar's
// accessible name and value follow the whole run, every 10 points, and the
// packs' starts and ends are not heard.
TEST_F(AccessTest, AFastDownloadOfManyPacksIsHeardEveryTenPoints) {
    using Clock = std::chrono::steady_clock;
    // The test owns the clock: the bridge reads this variable, and time moves only where the loop
    // below advances it. A slow machine therefore cannot change the counts.
    Clock::time_point now{};
    // Updates are applied straight to the window. The callback that takes a duration does nothing,
    // so no real waiting happens.
    shell::SyncStatusBridge bridge(
        [this](shell::SyncPageUpdate update) { shell::apply(update, ui.window()); },
        [](std::chrono::milliseconds) {}, [](std::string_view) {}, false, [&] { return now; });
    QQuickItem* percent = ui.item("syncPercent");
    QQuickItem* totals = ui.item("syncTotals");
    auto value_of = [&] { return percent->property("value").toDouble(); };

    Heard heard(percent);
    Heard heard_totals(totals);
    const std::uint64_t pack = 1000;
    const std::uint64_t packs = 38;
    std::size_t bar_changes = 0;
    for (std::uint64_t p = 0; p < packs; ++p) {
        // Three steps for each pack, at 0, 500 and 1000 of 1000 bytes. With 38 packs that makes
        // 114 steps, 1 ms apart on the test's clock.
        for (std::uint64_t chunk = 0; chunk <= 2; ++chunk) {
            // The run's total comes first: the finished packs plus the part of this one. Then
            // follows the pack's own progress, which the visible percentage shows.
            bridge.on_event(sync::RunProgress{pack * p + pack * chunk / 2, pack * packs, 0});
            bridge.on_event(
                sync::Downloading{"p" + std::to_string(p) + ".pak", pack * chunk / 2, pack});
            ++bar_changes;
            now += std::chrono::milliseconds(1);
        }
        // Pack 18 is the 19th, so the run now stands at 19000 of 38000 bytes, which is 50%. The
        // visible figure already reads 100% for the pack, so the two values cannot be mistaken for
        // each other here.
        if (p == 18) {
            EXPECT_EQ(ui.text_of("syncPercent"), "100%");  // the pack's own
            // The run's, as last heard: half done, heard within 10 points.
            EXPECT_GT(value_of(), 40.0);
            EXPECT_LE(value_of(), 50.0);
        }
    }
    // 0, 10, … 90: ten figures of the whole run; each pack's run from 0 to
    // 100 would have been 38 more at least.
    EXPECT_GE(heard.names.count(), 9);
    EXPECT_LE(heard.names.count(), 10);
    // Name and value have to change together, or a reader would speak one figure and show another.
    EXPECT_EQ(heard.values.count(), heard.names.count());
    EXPECT_LE(heard.descriptions.count(), heard.names.count());
    EXPECT_LE(heard_totals.names.count(), 10);
    // Integer division makes 114 / 10 = 11, so the name may change at most 10 times.
    EXPECT_LT(static_cast<std::size_t>(heard.names.count()), bar_changes / 10);

    // The end of the run has to bring the accessible figures to 100, however far the steps of ten
    // had got.
    bridge.on_event(sync::UpToDate{});
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(percent);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Progreso 100%"));
    EXPECT_EQ(value_of(), 100.0);
}

TEST_F(AccessTest, EnglishReplacesEveryTextAtOnceAndSpanishComesBack) {
    struct Text {
        int page;
        const char* page_name;
        const char* item;  // objectName, or the text of an unnamed Text
        const char* spanish;
        const char* english;
    };
    // Pages list their texts by what the player reads.
    const Text texts[] = {
        {0, "syncPage", "", "Actualizando", "Updating"},
        {0, "syncPage", "syncStatus", "Verificando versión...", "Checking version..."},
        {0, "syncPage", "retryButtonLabel", "Reintentar", "Retry"},
        {0, "syncPage", "", "El mundo te aguarda", "The world awaits you"},
        {1, "loginPage", "", "Iniciar sesión", "Sign in"},
        {1, "loginPage", "", "Usuario", "Username"},
        {1, "loginPage", "", "Contraseña", "Password"},
        {1, "loginPage", "", "Introduce tu usuario", "Enter your username"},
        {1, "loginPage", "", "Introduce tu contraseña", "Enter your password"},
        {1, "loginPage", "rememberLabel", "Recordar usuario", "Remember username"},
        {1, "loginPage", "submitButtonLabel", "Entrar al mundo", "Enter the world"},
        {2, "settingsPage", "", "Ajustes", "Settings"},
        {2, "settingsPage", "", "Carpeta de descarga", "Download folder"},
        {2, "settingsPage", "", "Ruta de instalación", "Installation path"},
        {2, "settingsPage", "",
         "Pulsa Enter para guardar. El cambio se aplica en la próxima actualización.",
         "Press Enter to save. The change applies at the next update."},
        {2, "settingsPage", "", "Idioma", "Language"},
        {2, "settingsPage", "repairButtonLabel", "Reparar archivos", "Repair files"},
        {2, "settingsPage", "volverButtonLabel", "Volver", "Back"},
        {2, "settingsPage", "savedNotice", "Carpeta guardada", "Folder saved"},
        {1, "loginPage", "offlineText",
         "Sin conexión con el servidor de contenido: se usan los archivos instalados.",
         "No connection to the content server: using the installed files."},
        {1, "loginPage", "offlineRetryLabel", "Reintentar", "Retry"},
    };
    // Any Text under the page whose text is `wanted`.
    std::function<bool(QQuickItem*, const QString&)> shows = [&](QQuickItem* root,
                                                                 const QString& wanted) {
        // Looks at the item itself and then at its children, and stops at the first match. Hidden
        // items do not count, so a text that exists but is not shown fails the check.
        if (root->property("text").toString() == wanted && root->isVisible()) return true;
        for (QQuickItem* child : root->childItems()) {
            if (shows(child, wanted)) return true;
        }
        return false;
    };
    // Goes through the whole table in one language. The error, offline and saved states are set
    // again for each row, because several texts appear only in those states.
    auto check = [&](bool english) {
        for (const auto& t : texts) {
            SCOPED_TRACE(std::string(t.spanish) + (english ? " in English" : " in Spanish"));
            ui.window().set_sync_error(true);
            open_page(t.page, t.page_name);
            ui.window().set_sync_offline(true);
            ui.window().set_settings_saved(true);
            const QString wanted = QString::fromUtf8(english ? t.english : t.spanish);
            // Texts without a name are searched for in the whole window, and named ones are read
            // directly. The name also tells the two "Reintentar" labels apart.
            if (std::string(t.item).empty()) {
                EXPECT_TRUE(shows(ui.quick().contentItem(), wanted));
            } else {
                EXPECT_EQ(ui.text_of(t.item), wanted);
            }
        }
        ui.window().set_page(1);
        // The button's label while a login runs is not in the table, so it is checked here. The
        // flag is cleared afterwards, so that the next round finds the normal label.
        ui.window().set_is_loading(true);
        EXPECT_EQ(ui.text_of("submitButtonLabel"), english ? "Connecting..." : "Conectando...");
        ui.window().set_is_loading(false);
    };
    check(false);
    // The language changes on the window that is already open, with nothing rebuilt, so the second
    // round shows that the existing texts follow.
    ui.window().set_text_language("en_US");
    check(true);

    // The shell's progress texts follow; messages from servers and the engine do not.
    open_page(0, "syncPage");
    // The last pair has the same text on both sides: a connection error has to stay as it came,
    // even in English.
    const std::pair<const char*, const char*> progress[] = {
        {"Descargando textures.pak", "Downloading textures.pak"},
        {"Instalando kestrin-client-1.4.2...", "Installing kestrin-client-1.4.2..."},
        {"Actualización completada — v1.4.2", "Update complete — v1.4.2"},
        {"Todo actualizado", "All up to date"},
        {"Descargando actualización del launcher...", "Downloading launcher update..."},
        {"No se pudo conectar al servidor de contenido",
         "No se pudo conectar al servidor de contenido"},
    };
    for (const auto& [spanish, english] : progress) {
        ui.window().set_sync_status(spanish);
        EXPECT_EQ(ui.text_of("syncStatus"), QString::fromUtf8(english));
        EXPECT_EQ(ui.window().sync_status(), spanish);  // the property keeps the shell's text
    }

    // The first status text is put back, because the table expects it again on the sync page and
    // the loop above left an error there.
    ui.window().set_sync_status("Verificando versión...");
    ui.window().set_text_language("es_ES");
    check(false);
}

TEST(FooterVersion, ShowsTheVersionTheWindowWasGivenOnEveryPage) {
    // This test does not use the fixture and its harness, so it has to set up the GUI application
    // itself before it creates a window.
    ensure_gui_app();
    // Two different versions show that the footer follows the option it was given and is not a
    // fixed text.
    for (const std::string version : {"1.0.0", "1.1.0"}) {
        auto created = AppWindow::create({.launcher_version = version});
        ASSERT_TRUE(created.has_value()) << created.error();
        auto& window = **created;
        for (int page = 0; page < 3; ++page) {
            window.set_page(page);
            process_events(0);
            // Reset for each page, so a footer found on an earlier page cannot stand in for a
            // missing one.
            QQuickItem* footer = nullptr;
            std::function<void(QQuickItem*)> find = [&](QQuickItem* item) {
                // The search goes by the ending alone, so a wrong version is still found and then
                // reported by the exact comparison below.
                if (item->property("text").toString().endsWith(" · Kestrin Online")) footer = item;
                for (QQuickItem* child : item->childItems()) find(child);
            };
            find(window.quick_window().contentItem());
            ASSERT_NE(footer, nullptr);
            EXPECT_EQ(footer->property("text").toString().toStdString(),
                      "v" + version + " · Kestrin Online");
        }
    }
    // Without a version of its own the window shows the project's.
    auto created = AppWindow::create();
    ASSERT_TRUE(created.has_value());
    // Here the full text is searched for, version included, so a footer with any other version
    // counts as not found.
    std::function<bool(QQuickItem*)> has_project_version = [&](QQuickItem* item) {
        if (item->property("text").toString() ==
            QString::fromUtf8("v" + std::string(shell::PROJECT_VERSION) + " · Kestrin Online")) {
            return true;
        }
        for (QQuickItem* child : item->childItems()) {
            if (has_project_version(child)) return true;
        }
        return false;
    };
    EXPECT_TRUE(has_project_version((*created)->quick_window().contentItem()));
}

}  // namespace
}  // namespace kestrin::testing
