import QtQuick

// A 320×42 text box with a placeholder. The text comes in through `text`;
// the player's edits go out through `edited` so the owner keeps the value.
// Tab reaches its input; screen readers know it by its label.
Rectangle {
    id: box

    property string text
    property string placeholder
    property string accessibleName
    property string accessibleDescription
    property alias echoMode: input.echoMode
    property alias inputEnabled: input.enabled
    readonly property alias input: input

    signal edited(string text)
    signal accepted

    width: Theme.columnWidth
    height: Theme.controlHeight
    radius: Theme.controlRadius
    color: Theme.field
    border.width: 1
    border.color: input.activeFocus ? Theme.accent : Theme.line

    Behavior on border.color {
        ColorAnimation { duration: Theme.controlTransitionMs; easing.type: Easing.Linear }
    }

    TextInput {
        id: input
        objectName: "input"
        x: Theme.fieldPadding
        width: box.width - 2 * Theme.fieldPadding
        height: box.height
        text: box.text
        font.pixelSize: 13
        color: Theme.brightText
        verticalAlignment: TextInput.AlignVCenter
        clip: true
        readOnly: false
        selectByMouse: true
        selectionColor: Theme.accent
        selectedTextColor: Theme.white
        activeFocusOnTab: true
        onTextEdited: box.edited(text)
        onAccepted: box.accepted()

        Accessible.role: Accessible.EditableText
        Accessible.name: box.accessibleName
        Accessible.description: box.accessibleDescription
        Accessible.editable: input.enabled
        Accessible.focusable: true
    }

    // The accent border alone is too faint a mark for the keyboard's place.
    FocusRing { target: box; cornerRadius: box.radius; visible: input.activeFocus }

    Text {
        objectName: "placeholder"
        x: Theme.fieldPadding
        y: (box.height - height) / 2
        visible: input.text.length === 0
        text: box.placeholder
        font.pixelSize: 13
        color: Theme.mutedText
        Accessible.ignored: true
    }
}
