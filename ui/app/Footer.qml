import QtQuick

// The last row of every page: the running launcher's version and the game.
Text {
    property string version

    width: Theme.columnWidth
    text: "v" + version + " · Kestrin Online"
    font.pixelSize: 10
    color: Theme.mutedText
}
