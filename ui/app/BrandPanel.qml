import QtQuick

// The product branding to the right of the form panel.
Rectangle {
    id: panel
    color: Theme.brandPanel
    clip: true

    Column {
        objectName: "brandColumn"
        width: panel.width
        anchors.verticalCenter: parent.verticalCenter
        spacing: 0

        Item {
            width: parent.width
            height: mark.height
            BrandMark {
                id: mark
                objectName: "brandMark"
                size: 88
                anchors.horizontalCenter: parent.horizontalCenter
            }
        }
        Item { width: parent.width; height: 24 }
        Text {
            width: parent.width
            text: "KESTRIN"
            font.pixelSize: 40
            font.weight: Font.Bold
            font.letterSpacing: 8
            color: Theme.brightText
            horizontalAlignment: Text.AlignHCenter
        }
        Item { width: parent.width; height: 8 }
        Text {
            width: parent.width
            text: "ONLINE"
            font.pixelSize: 11
            font.weight: Font.DemiBold
            font.letterSpacing: 5
            color: Theme.accentSoft
            horizontalAlignment: Text.AlignHCenter
        }
        Item { width: parent.width; height: 28 }
        Item {
            width: parent.width
            height: 2
            Rectangle {
                width: 40
                height: 2
                radius: 1
                color: Theme.accent
                anchors.horizontalCenter: parent.horizontalCenter
            }
        }
        Item { width: parent.width; height: 20 }
        Text {
            width: parent.width
            text: qsTr("El mundo te aguarda")
            font.pixelSize: 12
            color: Theme.mutedText
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
