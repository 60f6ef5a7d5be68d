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

    signal usernameEdited(string text)
    signal passwordEdited(string text)
    signal rememberToggled
    signal submitRequested
    signal settingsRequested

    function submit() {
        if (!page.loading)
            page.submitRequested()
    }

    Column {
        x: 40
        width: 320
        anchors.verticalCenter: parent.verticalCenter
        spacing: 20

        ScreenTitle { text: "Iniciar sesión" }

        Column {
            width: 320
            spacing: 14

            Column {
                width: 320
                spacing: 6
                FieldLabel { text: "Usuario" }
                InputBox {
                    objectName: "usernameBox"
                    text: page.username
                    placeholder: "Introduce tu usuario"
                    inputEnabled: !page.loading
                    onEdited: function (text) { page.usernameEdited(text) }
                    onAccepted: page.submit()
                }
            }

            Column {
                width: 320
                spacing: 6
                FieldLabel { text: "Contraseña" }
                InputBox {
                    objectName: "passwordBox"
                    text: page.password
                    placeholder: "Introduce tu contraseña"
                    echoMode: TextInput.Password
                    inputEnabled: !page.loading
                    onEdited: function (text) { page.passwordEdited(text) }
                    onAccepted: page.submit()
                }
            }
        }

        Row {
            spacing: 8

            MouseArea {
                id: checkArea
                objectName: "rememberBox"
                width: 16
                height: 16
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: page.rememberToggled()

                Rectangle {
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
                }
            }

            Text {
                objectName: "rememberLabel"
                height: 16
                text: "Recordar usuario"
                font.pixelSize: 12
                color: Theme.softText
                verticalAlignment: Text.AlignVCenter
            }
        }

        Text {
            objectName: "statusMessage"
            visible: page.statusMessage !== ""
            width: 320
            text: page.statusMessage
            // Messages carry server replies and paths: shown as typed, never as markup.
            textFormat: Text.PlainText
            font.pixelSize: 12
            wrapMode: Text.WordWrap
            color: page.statusIsError ? Theme.errorText : Theme.accentSoft
        }

        Row {
            width: 320
            height: 42
            spacing: 8

            Rectangle {
                id: submitButton
                width: 320 - 8 - 42
                height: 42
                radius: 6
                border.width: 1
                color: page.loading ? Theme.field
                                    : submitArea.containsMouse ? Theme.accentHover : Theme.accent
                border.color: page.loading ? Theme.line
                                           : submitArea.containsMouse ? Theme.accentHover
                                                                      : Theme.accent
                Behavior on color {
                    ColorAnimation { duration: Theme.controlTransitionMs; easing.type: Easing.Linear }
                }
                Behavior on border.color {
                    ColorAnimation { duration: Theme.controlTransitionMs; easing.type: Easing.Linear }
                }

                Text {
                    objectName: "submitLabel"
                    anchors.fill: parent
                    text: page.loading ? "Conectando..." : "Entrar al mundo"
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: page.loading ? Theme.mutedText : Theme.white
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }

                MouseArea {
                    id: submitArea
                    objectName: "submitButton"
                    anchors.fill: parent
                    enabled: !page.loading
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: page.submit()
                }
            }

            Rectangle {
                width: 42
                height: 42
                radius: 6
                border.width: 1
                color: settingsArea.containsMouse ? Theme.fieldHover : Theme.field
                border.color: settingsArea.containsMouse ? Theme.lineHover : Theme.line
                Behavior on color {
                    ColorAnimation { duration: Theme.controlTransitionMs; easing.type: Easing.Linear }
                }
                Behavior on border.color {
                    ColorAnimation { duration: Theme.controlTransitionMs; easing.type: Easing.Linear }
                }

                Text {
                    objectName: "settingsGlyph"
                    width: 42
                    height: 42
                    text: "⚙"
                    font.pixelSize: 17
                    color: page.loading ? Theme.mutedText
                                        : settingsArea.containsMouse ? Theme.brightText
                                                                     : Theme.softText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    Behavior on color {
                        ColorAnimation { duration: Theme.controlTransitionMs; easing.type: Easing.Linear }
                    }
                }

                MouseArea {
                    id: settingsArea
                    objectName: "settingsButton"
                    anchors.fill: parent
                    enabled: !page.loading
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: page.settingsRequested()
                }
            }
        }

        Footer {}
    }
}
