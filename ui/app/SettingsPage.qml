pragma ComponentBehavior: Bound
import QtQuick

// Page 2: the download folder and the game language. Escape goes back, to
// the page the settings were opened from.
Item {
    id: page

    property string downloadDir
    property string settingsError
    // The folder last entered was saved.
    property bool saved: false
    property var languageModel: []
    property int languageIndex: -1
    property string launcherVersion
    // Opened from a failed sync page, to which "←" and "Volver" go back.
    property bool returnsToSync: false

    signal downloadDirEdited(string text)
    signal downloadDirAccepted(string text)
    signal languageClicked(int index)
    signal backRequested
    signal repairRequested
    signal copyDetailsRequested

    Component.onCompleted: folderBox.input.forceActiveFocus(Qt.OtherFocusReason)

    Shortcut {
        sequence: "Escape"
        onActivated: page.backRequested()
    }

    Column {
        x: Theme.pagePadding
        width: Theme.columnWidth
        anchors.verticalCenter: parent.verticalCenter
        spacing: Theme.rowSpacing

        Row {
            width: Theme.columnWidth
            height: 20
            spacing: 10

            ActionButton {
                id: backArrow
                objectName: "backArrow"
                width: 18
                height: 20
                radius: 0
                border.width: 0
                restColor: "transparent"
                hoverColor: "transparent"
                restBorderColor: "transparent"
                hoverBorderColor: "transparent"
                text: "←"
                labelPixelSize: 15
                labelWeight: Font.Normal
                labelColor: Theme.mutedText
                hoverLabelColor: Theme.brightText
                label.horizontalAlignment: Text.AlignLeft
                accessibleName: page.returnsToSync ? qsTr("Volver a la actualización")
                                                   : qsTr("Volver al inicio de sesión")
                onActivated: page.backRequested()
            }

            ScreenTitle {
                width: Theme.columnWidth - backArrow.width - 10
                height: 20
                text: qsTr("Ajustes")
                verticalAlignment: Text.AlignVCenter
            }
        }

        Column {
            width: Theme.columnWidth
            spacing: 6

            FieldLabel { id: folderLabel; text: qsTr("Carpeta de descarga") }

            InputBox {
                id: folderBox
                objectName: "folderBox"
                text: page.downloadDir
                placeholder: qsTr("Ruta de instalación")
                accessibleName: folderLabel.text
                accessibleDescription: hint.text
                onEdited: function (text) { page.downloadDirEdited(text) }
                onAccepted: page.downloadDirAccepted(input.text)
            }

            Text {
                id: hint
                width: Theme.columnWidth
                text: qsTr("Pulsa Enter para guardar. El cambio se aplica en la próxima actualización.")
                font.pixelSize: 10
                color: Theme.mutedText
                wrapMode: Text.WordWrap
                Accessible.ignored: true
            }

            // Named only while shown, so that its appearing is heard.
            Text {
                id: savedNotice
                objectName: "savedNotice"
                visible: page.saved && page.settingsError === ""
                width: Theme.columnWidth
                text: qsTr("Carpeta guardada")
                font.pixelSize: 11
                color: Theme.accentSoft
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: savedNotice.visible ? savedNotice.text : ""
            }

            MessageText {
                objectName: "settingsError"
                visible: page.settingsError !== ""
                text: page.settingsError
                font.pixelSize: 11
                color: Theme.errorText
            }

            CopyDetailsButton {
                objectName: "settingsCopyDetails"
                visible: page.settingsError !== ""
                onCopyRequested: page.copyDetailsRequested()
            }
        }

        Column {
            width: Theme.columnWidth
            spacing: 6

            FieldLabel { id: languageLabel; text: qsTr("Idioma") }

            Repeater {
                objectName: "languageRows"
                model: page.languageModel

                delegate: Rectangle {
                    id: row

                    required property int index
                    required property string modelData
                    readonly property bool selected: index === page.languageIndex

                    function choose() {
                        page.languageClicked(row.index)
                    }

                    objectName: "languageRow" + index
                    width: Theme.columnWidth
                    height: 38
                    radius: Theme.controlRadius
                    border.width: 1
                    color: selected ? Theme.selectedRow
                                    : rowArea.containsMouse ? Theme.fieldHover : Theme.field
                    border.color: selected ? Theme.accent
                                           : rowArea.containsMouse ? Theme.lineHover : Theme.line
                    activeFocusOnTab: true
                    Keys.onSpacePressed: row.choose()
                    Keys.onReturnPressed: row.choose()
                    Keys.onEnterPressed: row.choose()

                    Accessible.role: Accessible.RadioButton
                    Accessible.name: row.modelData
                    Accessible.description: languageLabel.text
                    Accessible.checkable: true
                    Accessible.checked: row.selected
                    Accessible.focusable: true
                    Accessible.onPressAction: row.choose()

                    Behavior on color {
                        ColorAnimation { duration: Theme.controlTransitionMs; easing.type: Easing.Linear }
                    }
                    Behavior on border.color {
                        ColorAnimation { duration: Theme.controlTransitionMs; easing.type: Easing.Linear }
                    }

                    Text {
                        x: Theme.fieldPadding
                        width: row.width - 2 * Theme.fieldPadding - (check.visible ? check.width : 0)
                        height: 38
                        text: row.modelData
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        color: row.selected ? Theme.brightText : Theme.softText
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                        Accessible.ignored: true
                    }

                    Text {
                        id: check
                        objectName: "checkMark"
                        visible: row.selected
                        x: row.width - Theme.fieldPadding - width
                        height: 38
                        text: "✓"
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        color: Theme.accentSoft
                        verticalAlignment: Text.AlignVCenter
                        Accessible.ignored: true
                    }

                    MouseArea {
                        id: rowArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: row.choose()
                    }

                    FocusRing { cornerRadius: row.radius }
                }
            }
        }

        ActionButton {
            objectName: "repairButton"
            text: qsTr("Reparar archivos")
            accessibleDescription: qsTr("Comprueba todos los archivos del juego y descarga de nuevo los dañados")
            onActivated: page.repairRequested()
        }

        ActionButton {
            objectName: "volverButton"
            text: qsTr("Volver")
            accessibleDescription: page.returnsToSync ? qsTr("Vuelve a la actualización")
                                                      : qsTr("Vuelve al inicio de sesión")
            onActivated: page.backRequested()
        }

        Footer { version: page.launcherVersion }
    }
}
