import QtQuick

// A page's title; screen readers know it as the page's heading.
Text {
    Accessible.role: Accessible.Heading
    Accessible.name: text
    font.pixelSize: 15
    font.weight: Font.DemiBold
    color: Theme.brightText
}
