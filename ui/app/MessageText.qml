import QtQuick

// A message from the shell (status, error): wrapped in its column, at most a
// few lines with an ellipsis, shown as plain characters, never as markup.
// When it is cut, hovering it or reaching it with Tab shows the whole text;
// screen readers get the whole text always. An error is an alert, which they read out when it
// appears or changes; any other message is plain text.
Text {
    id: message

    property bool alert: true

    width: Theme.columnWidth
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    maximumLineCount: Theme.messageMaxLines
    elide: Text.ElideRight
    // Only a cut message takes the focus: there is more to read.
    activeFocusOnTab: message.truncated && message.visible

    Accessible.role: message.alert ? Accessible.AlertMessage : Accessible.StaticText
    // Named only while shown: a message that appears then changes its name
    // while visible, which is what screen readers announce.
    Accessible.name: message.visible ? message.text : ""
    Accessible.description: message.text
    Accessible.focusable: message.activeFocusOnTab

    function placeTip() {
        // Beside the form panel, over the brand panel, which holds no
        // control: the whole text never covers the buttons under the message.
        if (tip.parent)
            tip.anchorPoint = message.mapToItem(tip.parent,
                                                message.width + Theme.pagePadding + 16, 0)
    }

    onActiveFocusChanged: {
        if (activeFocus)
            placeTip()
    }

    FocusRing {}

    MouseArea {
        id: hover
        anchors.fill: parent
        acceptedButtons: Qt.NoButton
        hoverEnabled: message.truncated
        onContainsMouseChanged: {
            if (containsMouse)
                message.placeTip()
        }
    }

    Rectangle {
        id: tip
        objectName: message.objectName + "Details"

        // Where the message is in the window, taken each time the tip shows.
        property point anchorPoint: Qt.point(0, 0)
        readonly property real margin: 8

        parent: message.Window.contentItem
        visible: message.truncated && (hover.containsMouse || message.activeFocus)
                 && message.visible
        z: 1000
        width: Math.min(parent ? parent.width - anchorPoint.x - margin : 0, Theme.columnWidth + 40)
        height: details.implicitHeight + 16
        x: anchorPoint.x
        y: parent ? Math.max(margin, Math.min(anchorPoint.y, parent.height - height - margin)) : 0
        radius: Theme.controlRadius
        color: Theme.field
        border.width: 1
        border.color: Theme.lineHover
        Accessible.ignored: true

        Text {
            id: details
            x: 8
            y: 8
            width: tip.width - 16
            text: message.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            // The shell cuts messages to a few hundred characters; this only
            // guards the window against a longer one.
            maximumLineCount: 20
            elide: Text.ElideRight
            font.pixelSize: 11
            color: Theme.brightText
        }
    }
}
