import QtQuick

// The keyboard-focus mark around a control, in the accent colour. Put it
// inside the control; it shows while the control has active focus.
Rectangle {
    property Item target: parent
    // The corner radius of what it surrounds.
    property real cornerRadius: 0

    anchors.fill: target
    anchors.margins: -(Theme.focusRingWidth + 1)
    radius: cornerRadius > 0 ? cornerRadius + Theme.focusRingWidth + 1 : 0
    color: "transparent"
    border.width: Theme.focusRingWidth
    border.color: Theme.accent
    visible: target !== null && target.activeFocus
}
