import QtQuick

// A 320×42 text box with a placeholder. The text comes in through `text`;
// the player's edits go out through `edited` so the owner keeps the value.
Rectangle {
    id: box

    property string text
    property string placeholder
    property alias echoMode: input.echoMode
    property alias inputEnabled: input.enabled
    readonly property alias input: input

    signal edited(string text)
    signal accepted

    width: 320
    height: 42
    radius: 6
    color: Theme.field
    border.width: 1
    border.color: input.activeFocus ? Theme.accent : Theme.line

    Behavior on border.color {
        ColorAnimation { duration: Theme.controlTransitionMs; easing.type: Easing.Linear }
    }

    TextInput {
        id: input
        objectName: "input"
        x: 12
        width: box.width - 24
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
        onTextEdited: box.edited(text)
        onAccepted: box.accepted()
    }

    Text {
        objectName: "placeholder"
        x: 12
        y: (box.height - height) / 2
        visible: input.text.length === 0
        text: box.placeholder
        font.pixelSize: 13
        color: Theme.mutedText
    }
}
