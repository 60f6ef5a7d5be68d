import QtQuick

Text {
    width: 320
    text: "v0.2.0 · Kestrin Online"
    font.pixelSize: 10
    color: Theme.mutedText
}
