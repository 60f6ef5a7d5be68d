import QtQuick

// The caption above an input or a list.
Text {
    font.pixelSize: 10
    font.weight: Font.DemiBold
    font.letterSpacing: 1
    color: Theme.mutedText
}
