import QtQuick

// A page's title.
Text {
    font.pixelSize: 15
    font.weight: Font.DemiBold
    color: Theme.brightText
}
