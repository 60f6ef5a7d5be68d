import QtQuick
import QtQuick.Window
import Kestrin.Ui

// The launcher's one window. The application shell drives it only through the
// public properties below and hears from it only through the signals.
Window {
    id: root

    // Public surface.
    property int page: 0
    property bool is_loading: false
    property bool remember_me: false
    property string username_value: ""
    property string status_message: ""
    property bool status_is_error: false
    // Not part of the public surface: the login error is one a repair may
    // mend (the game could not start), so the page offers it.
    property bool status_offers_repair: false
    property string sync_status: "Verificando versión..."
    property real sync_progress: 0.0
    property bool sync_error: false
    // Not part of the public surface: the run's total under the bar, set by
    // the shell when the manifest gives sizes; empty hides it.
    property string sync_totals: ""
    // Not part of the public surface: what screen readers hear of the
    // progress, set by the shell at most every 10 s or 10 points of the run.
    property real sync_announced_progress: 0.0
    property string sync_announced_totals: ""
    // Not part of the public surface: the last sync could not reach its
    // servers; the login page says so and offers a new run.
    property bool sync_offline: false
    property string download_dir_value: ""
    property string settings_error: ""
    // Not part of the public surface: the folder last entered was saved.
    property bool settings_saved: false
    // The language list and the version come from the shell's one source of
    // each, given when the window is created.
    required property list<string> language_model
    property int language_index: 1

    // Not part of the public surface. The version of the running launcher,
    // for the footer; and the factor by which the content is drawn smaller
    // when the screen cannot hold the window at its preferred size.
    required property string launcher_version
    property real content_scale: 1.0

    signal window_drag_begin
    signal window_drag(real dx, real dy)
    signal minimize_requested
    signal quit_requested
    signal sync_retry_requested
    signal sync_repair_requested
    signal login_requested(string user, string password)
    signal settings_download_dir_changed(string path)
    signal settings_language_changed(int index)
    // Not part of the public surface: "Copiar detalles" under an error
    // message, with the message as the shell gave it.
    signal copy_details_requested(string message)

    // Not part of the public surface: the password reaches the shell only as
    // the second argument of login_requested.
    QtObject {
        id: secret
        property string password_value: ""
    }

    // Not part of the public surface: the page the settings go back to, the
    // one they were opened from (the login page, or a failed sync page).
    QtObject {
        id: navigation
        property int settingsReturnPage: Page.Login
        // The folder in force when the page opened or after the last Enter:
        // a folder typed but not entered is not used, so leaving the page
        // puts this one back rather than show what was never saved.
        property string savedDownloadDir: ""
    }

    function openSettings(from) {
        root.settings_error = ""
        navigation.settingsReturnPage = from
        root.page = Page.Settings
    }


    flags: Qt.Window | Qt.FramelessWindowHint
    title: "Kestrin Launcher"
    color: Theme.windowBackground
    width: Theme.windowWidth
    height: Theme.windowHeight
    minimumWidth: Math.floor(Theme.windowWidth * content_scale)
    minimumHeight: Math.floor(Theme.windowHeight * content_scale)
    visible: false

    function submitLogin() {
        if (!root.is_loading)
            root.login_requested(root.username_value, secret.password_value)
    }

    // Everything the window draws, at 900×560 or larger; scaled down as a
    // whole where the screen is smaller.
    Item {
        id: content
        objectName: "content"
        width: root.width / root.content_scale
        height: root.height / root.content_scale
        scale: root.content_scale
        transformOrigin: Item.TopLeft

        TitleBar {
            id: titleBar
            objectName: "titleBar"
            x: 0
            y: 0
            width: content.width
            onDragBegan: root.window_drag_begin()
            // The bar measures in its own, possibly scaled, pixels; the window
            // moves in the screen's.
            onDragged: function (dx, dy) {
                root.window_drag(dx * root.content_scale, dy * root.content_scale)
            }
            onMinimizeClicked: root.minimize_requested()
            onCloseClicked: root.quit_requested()
        }

        Rectangle {
            id: formPanel
            objectName: "formPanel"
            x: 0
            y: titleBar.height
            width: Theme.formPanelWidth
            height: content.height - titleBar.height
            color: Theme.windowBackground

            Rectangle {
                x: formPanel.width - 1
                width: 1
                height: formPanel.height
                color: Theme.line
            }

            Loader {
                id: pageLoader
                objectName: "pageLoader"
                anchors.fill: parent
                // Loader is a focus scope: the page's initial focus needs it.
                focus: true
                sourceComponent: root.page === Page.Sync ? syncPage
                               : root.page === Page.Login ? loginPage
                               : root.page === Page.Settings ? settingsPage
                               : null
            }
        }

        BrandPanel {
            objectName: "brandPanel"
            x: formPanel.width
            y: titleBar.height
            width: content.width - formPanel.width
            height: content.height - titleBar.height
        }
    }

    Component {
        id: syncPage
        SyncPage {
            objectName: "syncPage"
            status: root.sync_status
            progress: root.sync_progress
            totals: root.sync_totals
            announcedProgress: root.sync_announced_progress
            announcedTotals: root.sync_announced_totals
            failed: root.sync_error
            launcherVersion: root.launcher_version
            onRetryRequested: root.sync_retry_requested()
            onSettingsRequested: root.openSettings(Page.Sync)
            onCopyDetailsRequested: root.copy_details_requested(root.sync_status)
        }
    }

    Component {
        id: loginPage
        LoginPage {
            objectName: "loginPage"
            username: root.username_value
            password: secret.password_value
            rememberMe: root.remember_me
            loading: root.is_loading
            statusMessage: root.status_message
            statusIsError: root.status_is_error
            offersRepair: root.status_offers_repair
            offline: root.sync_offline
            launcherVersion: root.launcher_version
            onUsernameEdited: function (text) { root.username_value = text }
            onPasswordEdited: function (text) { secret.password_value = text }
            onRememberToggled: root.remember_me = !root.remember_me
            onSubmitRequested: root.submitLogin()
            onCopyDetailsRequested: root.copy_details_requested(root.status_message)
            onRepairRequested: root.sync_repair_requested()
            onSyncRetryRequested: {
                if (root.is_loading)
                    return
                // Gone at once, so that a second click cannot start a second run.
                root.sync_offline = false
                root.sync_retry_requested()
            }
            onSettingsRequested: {
                if (!root.is_loading)
                    root.openSettings(Page.Login)
            }
        }
    }

    Component {
        id: settingsPage
        SettingsPage {
            objectName: "settingsPage"
            Component.onCompleted: {
                root.settings_saved = false
                navigation.savedDownloadDir = root.download_dir_value
            }
            // However the page is left: "←", "Volver", Escape, or a repair.
            Component.onDestruction: {
                root.download_dir_value = navigation.savedDownloadDir
                root.settings_saved = false
            }
            downloadDir: root.download_dir_value
            settingsError: root.settings_error
            saved: root.settings_saved
            languageModel: root.language_model
            languageIndex: root.language_index
            launcherVersion: root.launcher_version
            returnsToSync: navigation.settingsReturnPage === Page.Sync
            onDownloadDirEdited: function (text) {
                root.download_dir_value = text
                root.settings_saved = false
            }
            onDownloadDirAccepted: function (text) {
                root.settings_download_dir_changed(text)
                // The handler has run: the field holds the folder in force.
                navigation.savedDownloadDir = root.download_dir_value
            }
            onLanguageClicked: function (index) {
                root.language_index = index
                root.settings_language_changed(index)
            }
            onBackRequested: root.page = navigation.settingsReturnPage
            onRepairRequested: root.sync_repair_requested()
            onCopyDetailsRequested: root.copy_details_requested(root.settings_error)
        }
    }
}
