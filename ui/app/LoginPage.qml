import QtQuick

// Page 1: user name, password, remember-me, submit and the settings button.
Item {
    id: page

    property string username
    property string password
    property bool rememberMe: false
    property bool loading: false
    property string statusMessage
    property bool statusIsError: false
    // The game could not start: "Reparar archivos" beside the error.
    property bool offersRepair: false
    // The last sync could not reach its servers: the game runs on what is
    // installed, and a new sync can be asked for.
    property bool offline: false
    property string launcherVersion

    signal usernameEdited(string text)
    signal passwordEdited(string text)
    signal rememberToggled
    signal submitRequested
    signal settingsRequested
    signal copyDetailsRequested
    signal repairRequested
    signal syncRetryRequested

    function submit() {
        if (!page.loading)
            page.submitRequested()
    }

    // After a failed login the password is selected, so that typing the
    // right one replaces it. Later, because the shell sets the error after
    // it ends the busy state.
    function selectPasswordAfterFailure() {
        if (page.loading || !page.statusIsError || page.password === "")
            return
        passwordBox.input.forceActiveFocus(Qt.OtherFocusReason)
        passwordBox.input.selectAll()
    }

    onLoadingChanged: {
        if (!page.loading)
            afterLogin.restart()
    }

    Timer {
        id: afterLogin
        interval: 0
        onTriggered: page.selectPasswordAfterFailure()
    }

    // The player starts typing at once: in the user name, or in the
    // password when the name is already there.
    Component.onCompleted: {
        const box = page.username !== "" ? passwordBox : usernameBox
        box.input.forceActiveFocus(Qt.OtherFocusReason)
    }

    Column {
        x: Theme.pagePadding
        width: Theme.columnWidth
        anchors.verticalCenter: parent.verticalCenter
        spacing: Theme.rowSpacing

        ScreenTitle { text: qsTr("Iniciar sesión") }

        Column {
            width: Theme.columnWidth
            spacing: 14

            Column {
                width: Theme.columnWidth
                spacing: 6
                FieldLabel { id: userLabel; text: qsTr("Usuario") }
                InputBox {
                    id: usernameBox
                    objectName: "usernameBox"
                    text: page.username
                    placeholder: qsTr("Introduce tu usuario")
                    accessibleName: userLabel.text
                    inputEnabled: !page.loading
                    onEdited: function (text) { page.usernameEdited(text) }
                    onAccepted: page.submit()
                }
            }

            Column {
                width: Theme.columnWidth
                spacing: 6
                FieldLabel { id: passwordLabel; text: qsTr("Contraseña") }
                InputBox {
                    id: passwordBox
                    objectName: "passwordBox"
                    text: page.password
                    placeholder: qsTr("Introduce tu contraseña")
                    accessibleName: passwordLabel.text
                    echoMode: TextInput.Password
                    inputEnabled: !page.loading
                    onEdited: function (text) { page.passwordEdited(text) }
                    onAccepted: page.submit()
                }
            }
        }

        Row {
            spacing: 8

            // Only the box toggles; the label beside it does not.
            MouseArea {
                id: checkArea
                objectName: "rememberBox"
                width: 16
                height: 16
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                activeFocusOnTab: true
                onClicked: page.rememberToggled()
                Keys.onSpacePressed: page.rememberToggled()
                Keys.onReturnPressed: page.rememberToggled()
                Keys.onEnterPressed: page.rememberToggled()

                Accessible.role: Accessible.CheckBox
                Accessible.name: rememberLabel.text
                Accessible.checkable: true
                Accessible.checked: page.rememberMe
                Accessible.focusable: true
                Accessible.onPressAction: page.rememberToggled()
                Accessible.onToggleAction: page.rememberToggled()

                Rectangle {
                    id: checkBox
                    anchors.fill: parent
                    radius: 4
                    border.width: 1
                    color: page.rememberMe ? Theme.accent : Theme.field
                    border.color: page.rememberMe ? Theme.accent
                                                  : checkArea.containsMouse ? Theme.lineHover
                                                                            : Theme.line
                    Behavior on color {
                        ColorAnimation { duration: Theme.controlTransitionMs; easing.type: Easing.Linear }
                    }
                    Behavior on border.color {
                        ColorAnimation { duration: Theme.controlTransitionMs; easing.type: Easing.Linear }
                    }
                }

                Text {
                    objectName: "rememberMark"
                    visible: page.rememberMe
                    width: 16
                    height: 16
                    text: "✓"
                    font.pixelSize: 10
                    font.weight: Font.Bold
                    color: Theme.white
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    Accessible.ignored: true
                }

                FocusRing { target: checkBox; cornerRadius: checkBox.radius; visible: checkArea.activeFocus }
            }

            Text {
                id: rememberLabel
                objectName: "rememberLabel"
                height: 16
                text: qsTr("Recordar usuario")
                font.pixelSize: 12
                color: Theme.softText
                verticalAlignment: Text.AlignVCenter
                Accessible.ignored: true
            }
        }

        MessageText {
            objectName: "statusMessage"
            alert: page.statusIsError
            visible: page.statusMessage !== ""
            text: ShellTexts.shown(page.statusMessage)
            font.pixelSize: 12
            color: page.statusIsError ? Theme.errorText : Theme.accentSoft
        }

        // Under an error only; a child's own visible would follow the row's.
        Row {
            visible: page.statusIsError && page.statusMessage !== ""
            spacing: 8

            CopyDetailsButton {
                objectName: "loginCopyDetails"
                onCopyRequested: page.copyDetailsRequested()
            }

            ActionButton {
                id: repairOffer
                objectName: "loginRepairButton"
                visible: page.offersRepair
                interactive: !page.loading
                width: repairOffer.label.implicitWidth + 2 * 8
                height: 24
                radius: 4
                labelPixelSize: 11
                restColor: Theme.field
                labelColor: Theme.accentSoft
                hoverLabelColor: Theme.brightText
                text: qsTr("Reparar archivos")
                accessibleDescription: qsTr("Restaura los archivos del juego que faltan o están dañados")
                onActivated: page.repairRequested()
            }
        }

        Row {
            objectName: "buttonRow"
            width: Theme.columnWidth
            height: Theme.controlHeight
            spacing: 8

            ActionButton {
                objectName: "submitButton"
                width: Theme.columnWidth - 8 - Theme.controlHeight
                interactive: !page.loading
                text: page.loading ? qsTr("Conectando...") : qsTr("Entrar al mundo")
                restColor: page.loading ? Theme.field : Theme.accent
                hoverColor: Theme.accentHover
                restBorderColor: page.loading ? Theme.line : Theme.accent
                hoverBorderColor: Theme.accentHover
                labelColor: page.loading ? Theme.mutedText : Theme.white
                onActivated: page.submit()
            }

            ActionButton {
                objectName: "settingsButton"
                width: Theme.controlHeight
                interactive: !page.loading
                text: "⚙"
                labelPixelSize: 17
                labelWeight: Font.Normal
                labelColor: page.loading ? Theme.mutedText : Theme.softText
                hoverLabelColor: Theme.brightText
                accessibleName: qsTr("Ajustes")
                accessibleDescription: qsTr("Carpeta de descarga e idioma")
                onActivated: page.settingsRequested()
            }
        }

        // Quiet: the player can go on, so it is neither red nor an alert.
        Row {
            objectName: "offlineSign"
            visible: page.offline
            width: Theme.columnWidth
            spacing: 8

            Text {
                id: offlineText
                objectName: "offlineText"
                width: Theme.columnWidth - 8 - offlineRetry.width
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Sin conexión con el servidor de contenido: se usan los archivos instalados.")
                font.pixelSize: 11
                color: Theme.mutedText
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: offlineText.text
            }

            ActionButton {
                id: offlineRetry
                objectName: "offlineRetry"
                anchors.verticalCenter: parent.verticalCenter
                width: offlineRetry.label.implicitWidth + 2 * 8
                height: 24
                radius: 4
                interactive: !page.loading
                restColor: "transparent"
                hoverColor: Theme.fieldHover
                restBorderColor: Theme.line
                hoverBorderColor: Theme.lineHover
                text: qsTr("Reintentar")
                labelPixelSize: 11
                labelWeight: Font.Normal
                labelColor: page.loading ? Theme.mutedText : Theme.softText
                hoverLabelColor: Theme.brightText
                accessibleName: qsTr("Reintentar la conexión")
                accessibleDescription: qsTr("Vuelve a buscar actualizaciones en el servidor")
                onActivated: page.syncRetryRequested()
            }
        }

        Footer { version: page.launcherVersion }
    }
}
