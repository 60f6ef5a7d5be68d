import QtQuick

// The window's one button: a box with a label (or a glyph of its own
// children), hover colours, keyboard focus with Tab, activation with Enter,
// Space or the pointer, and the accessible role and name of a button.
Rectangle {
    id: button

    property string text
    property string accessibleName: text
    property string accessibleDescription
    // Accepts clicks and keys; the busy submit button does not.
    property bool interactive: true

    property color restColor: Theme.field
    property color hoverColor: Theme.fieldHover
    property color restBorderColor: Theme.line
    property color hoverBorderColor: Theme.lineHover
    property color labelColor: Theme.brightText
    property color hoverLabelColor: labelColor
    property int labelPixelSize: 13
    property int labelWeight: Font.DemiBold
    property int transitionMs: Theme.controlTransitionMs
    // The focus mark inside the button rather than around it (see FocusRing).
    property bool focusRingInset: false
    property color focusRingColor: Theme.focusRing

    readonly property bool hovered: area.containsMouse && interactive
    readonly property color currentLabelColor: hovered ? hoverLabelColor : labelColor
    readonly property alias label: label

    signal activated

    function activate() {
        if (button.interactive)
            button.activated()
    }

    width: Theme.columnWidth
    height: Theme.controlHeight
    radius: Theme.controlRadius
    border.width: 1
    color: hovered ? hoverColor : restColor
    border.color: hovered ? hoverBorderColor : restBorderColor
    activeFocusOnTab: true

    Behavior on color {
        ColorAnimation { duration: button.transitionMs; easing.type: Easing.Linear }
    }
    Behavior on border.color {
        ColorAnimation { duration: button.transitionMs; easing.type: Easing.Linear }
    }

    Keys.onReturnPressed: button.activate()
    Keys.onEnterPressed: button.activate()
    Keys.onSpacePressed: button.activate()

    Accessible.role: Accessible.Button
    Accessible.name: button.accessibleName
    Accessible.description: button.accessibleDescription
    Accessible.focusable: true
    Accessible.onPressAction: button.activate()

    Text {
        id: label
        objectName: button.objectName + "Label"
        anchors.fill: parent
        visible: text !== ""
        text: button.text
        font.pixelSize: button.labelPixelSize
        font.weight: button.labelWeight
        color: button.currentLabelColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        Accessible.ignored: true
        Behavior on color {
            ColorAnimation { duration: button.transitionMs; easing.type: Easing.Linear }
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        enabled: button.interactive
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.activate()
    }

    FocusRing {
        objectName: button.objectName + "FocusRing"
        cornerRadius: button.radius
        inset: button.focusRingInset
        ringColor: button.focusRingColor
    }
}
