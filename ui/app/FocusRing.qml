import QtQuick

// The keyboard-focus mark around a control, in the accent colour. Put it
// inside the control; it shows while the control has active focus.
Rectangle {
    property Item target: parent
    property real radiusOffset: 0

    anchors.fill: target
    anchors.margins: -(Theme.focusRingWidth + 1)
    radius: (target && target.radius !== undefined ? target.radius : 0) + Theme.focusRingWidth + 1
    color: "transparent"
    border.width: Theme.focusRingWidth
    border.color: Theme.accent
    visible: target !== null && target.activeFocus
}
