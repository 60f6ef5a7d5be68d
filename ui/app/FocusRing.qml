import QtQuick

// The keyboard-focus mark around a control. Put it inside the control; it
// shows while the control has active focus. Its colour stands out 3:1 from
// every background it sits on (the window, the panels, the fields) and from
// the accent of the controls it surrounds.
Rectangle {
    property Item target: parent
    // The corner radius of what it surrounds.
    property real cornerRadius: 0
    // Drawn inside the control, for controls at the window's edge (the title
    // bar's buttons), where a mark outside would be cut off.
    property bool inset: false
    property color ringColor: Theme.focusRing

    readonly property real offset: inset ? 1 : -(Theme.focusRingWidth + 1)

    anchors.fill: target
    anchors.margins: offset
    radius: cornerRadius > 0 ? Math.max(0, cornerRadius - offset) : 0
    color: "transparent"
    border.width: Theme.focusRingWidth
    border.color: ringColor
    visible: target !== null && target.activeFocus
}
