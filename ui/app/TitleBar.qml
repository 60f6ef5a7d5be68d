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
        Accessible.ignored: true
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

        ActionButton {
            id: minimizeButton
            objectName: "minimizeButton"
            width: 44
            height: 40
            radius: 0
            border.width: 0
            restColor: "transparent"
            hoverColor: Theme.field
            restBorderColor: "transparent"
            hoverBorderColor: "transparent"
            labelColor: Theme.mutedText
            hoverLabelColor: Theme.brightText
            transitionMs: Theme.titleBarHoverMs
            focusRingInset: true
            accessibleName: qsTr("Minimizar")
            onActivated: bar.minimizeClicked()

            Rectangle {
                x: 17
                y: 19.5
                width: 10
                height: 1
                color: minimizeButton.currentLabelColor
                Behavior on color {
                    ColorAnimation { duration: Theme.titleBarHoverMs; easing.type: Easing.Linear }
                }
            }
        }

        ActionButton {
            id: closeButton
            objectName: "closeButton"
            width: 44
            height: 40
            radius: 0
            border.width: 0
            restColor: "transparent"
            hoverColor: Theme.error
            restBorderColor: "transparent"
            hoverBorderColor: "transparent"
            text: "✕"
            labelPixelSize: 11
            labelWeight: Font.Normal
            labelColor: Theme.mutedText
            hoverLabelColor: Theme.white
            transitionMs: Theme.titleBarHoverMs
            focusRingInset: true
            // On the red of a hovered close button the accent soft would not stand out.
            focusRingColor: hovered ? Theme.white : Theme.focusRing
            accessibleName: qsTr("Cerrar")
            accessibleDescription: qsTr("Cierra el launcher")
            onActivated: bar.closeClicked()
        }
    }
}
