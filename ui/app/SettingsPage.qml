pragma ComponentBehavior: Bound
import QtQuick

// Page 2: the download folder and the game language.
Item {
    id: page

    property string downloadDir
    property string settingsError
    property var languageModel: []
    property int languageIndex: -1

    signal downloadDirEdited(string text)
    signal downloadDirAccepted(string text)
    signal languageClicked(int index)
    signal backRequested

    Column {
        x: 40
        width: 320
        anchors.verticalCenter: parent.verticalCenter
        spacing: 20

        Row {
            width: 320
            height: 20
            spacing: 10

            MouseArea {
                id: backArea
                objectName: "backArrow"
                width: 18
                height: 20
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: page.backRequested()

                Text {
                    width: 18
                    height: 20
                    text: "←"
                    font.pixelSize: 15
                    color: backArea.containsMouse ? Theme.brightText : Theme.mutedText
                    horizontalAlignment: Text.AlignLeft
                    verticalAlignment: Text.AlignVCenter
                    Behavior on color {
                        ColorAnimation { duration: Theme.controlTransitionMs; easing.type: Easing.Linear }
                    }
                }
            }

            ScreenTitle {
                width: 320 - 18 - 10
                height: 20
                text: "Ajustes"
                verticalAlignment: Text.AlignVCenter
            }
        }

        Column {
            width: 320
            spacing: 6

            FieldLabel { text: "Carpeta de descarga" }

            InputBox {
                objectName: "folderBox"
                text: page.downloadDir
                placeholder: "Ruta de instalación"
                onEdited: function (text) { page.downloadDirEdited(text) }
                onAccepted: page.downloadDirAccepted(input.text)
            }

            Text {
                width: 320
                text: "Pulsa Enter para guardar. El cambio se aplica en la próxima actualización."
                font.pixelSize: 10
                color: Theme.mutedText
                wrapMode: Text.WordWrap
            }

            Text {
                objectName: "settingsError"
                visible: page.settingsError !== ""
                width: 320
                text: page.settingsError
                // Messages carry server replies and paths: shown as typed, never as markup.
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: Theme.errorText
                wrapMode: Text.WordWrap
            }
        }

        Column {
            width: 320
            spacing: 6

            FieldLabel { text: "Idioma" }

            Repeater {
                objectName: "languageRows"
                model: page.languageModel

                delegate: Rectangle {
                    id: row

                    required property int index
                    required property string modelData
                    readonly property bool selected: index === page.languageIndex

                    objectName: "languageRow" + index
                    width: 320
                    height: 38
                    radius: 6
                    border.width: 1
                    color: selected ? Theme.selectedRow
                                    : rowArea.containsMouse ? Theme.fieldHover : Theme.field
                    border.color: selected ? Theme.accent
                                           : rowArea.containsMouse ? Theme.lineHover : Theme.line
                    Behavior on color {
                        ColorAnimation { duration: Theme.controlTransitionMs; easing.type: Easing.Linear }
                    }
                    Behavior on border.color {
                        ColorAnimation { duration: Theme.controlTransitionMs; easing.type: Easing.Linear }
                    }

                    Text {
                        x: 12
                        width: 320 - 24 - (check.visible ? check.width : 0)
                        height: 38
                        text: row.modelData
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        color: row.selected ? Theme.brightText : Theme.softText
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                    }

                    Text {
                        id: check
                        objectName: "checkMark"
                        visible: row.selected
                        x: 320 - 12 - width
                        height: 38
                        text: "✓"
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        color: Theme.accentSoft
                        verticalAlignment: Text.AlignVCenter
                    }

                    MouseArea {
                        id: rowArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: page.languageClicked(row.index)
                    }
                }
            }
        }

        Rectangle {
            width: 320
            height: 42
            radius: 6
            border.width: 1
            color: volverArea.containsMouse ? Theme.fieldHover : Theme.field
            border.color: volverArea.containsMouse ? Theme.lineHover : Theme.line
            Behavior on color {
                ColorAnimation { duration: Theme.controlTransitionMs; easing.type: Easing.Linear }
            }
            Behavior on border.color {
                ColorAnimation { duration: Theme.controlTransitionMs; easing.type: Easing.Linear }
            }

            Text {
                anchors.fill: parent
                text: "Volver"
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: Theme.brightText
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }

            MouseArea {
                id: volverArea
                objectName: "volverButton"
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: page.backRequested()
            }
        }

        Footer {}
    }
}
