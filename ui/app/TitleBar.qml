import QtQuick

// The custom title bar that replaces the system frame: drag area, title,
// minimise and close.
Rectangle {
    id: bar

    signal dragBegan
    signal dragged(real dx, real dy)
    signal minimizeClicked
    signal closeClicked

    height: 40
    color: Theme.windowBackground

    Rectangle {
        x: 0
        y: 39
        width: bar.width
        height: 1
        color: Theme.line
    }

    MouseArea {
        id: dragArea
        objectName: "dragArea"

        property real pressX: 0
        property real pressY: 0

        x: 0
        y: 0
        width: bar.width - 88
        height: 40
        acceptedButtons: Qt.AllButtons
        cursorShape: Qt.SizeAllCursor
        onPressed: function (mouse) {
            pressX = mouse.x
            pressY = mouse.y
            bar.dragBegan()
        }
        onPositionChanged: function (mouse) {
            if (pressed)
                bar.dragged(mouse.x - pressX, mouse.y - pressY)
        }
    }

    Rectangle {
        x: 16
        y: 14
        width: 3
        height: 12
        radius: 1.5
        color: Theme.accent
    }

    Text {
        x: 27
        y: 0
        height: 40
        text: "Kestrin Launcher"
        font.pixelSize: 11
        font.weight: Font.DemiBold
        color: Theme.softText
        verticalAlignment: Text.AlignVCenter
    }

    Row {
        x: bar.width - 88
        y: 0
        width: 88
        height: 40
        spacing: 0

        MouseArea {
            id: minimizeButton
            objectName: "minimizeButton"
            width: 44
            height: 40
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: bar.minimizeClicked()

            Rectangle {
                anchors.fill: parent
                color: minimizeButton.containsMouse ? Theme.field : "transparent"
                Behavior on color {
                    ColorAnimation { duration: Theme.titleBarHoverMs; easing.type: Easing.Linear }
                }
            }
            Rectangle {
                x: 17
                y: 19.5
                width: 10
                height: 1
                color: minimizeButton.containsMouse ? Theme.brightText : Theme.mutedText
                Behavior on color {
                    ColorAnimation { duration: Theme.titleBarHoverMs; easing.type: Easing.Linear }
                }
            }
        }

        MouseArea {
            id: closeButton
            objectName: "closeButton"
            width: 44
            height: 40
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: bar.closeClicked()

            Rectangle {
                objectName: "closeFill"
                anchors.fill: parent
                color: closeButton.containsMouse ? Theme.error : "transparent"
                Behavior on color {
                    ColorAnimation { duration: Theme.titleBarHoverMs; easing.type: Easing.Linear }
                }
            }
            Text {
                objectName: "closeGlyph"
                width: 44
                height: 40
                text: "✕"
                font.pixelSize: 11
                color: closeButton.containsMouse ? Theme.white : Theme.mutedText
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                Behavior on color {
                    ColorAnimation { duration: Theme.titleBarHoverMs; easing.type: Easing.Linear }
                }
            }
        }
    }
}
