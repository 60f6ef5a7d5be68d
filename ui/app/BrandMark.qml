import QtQuick
import QtQuick.Shapes

// The accent badge with the monogram in white.
Rectangle {
    id: mark

    property real size: 88

    // The monogram's outline in the coordinates of the 512×512 logo artwork;
    // logo/make_logo reads this list to draw the window icon.
    readonly property var monogram: [
        [150, 156], [210, 156], [210, 226], [296, 156], [362, 156],
        [266, 252], [362, 356], [296, 356], [210, 270], [150, 356]
    ]
    readonly property rect viewBox: Qt.rect(150, 156, 212, 200)

    width: size
    height: size
    radius: size * 0.25
    color: Theme.accent

    Shape {
        id: glyph
        x: (mark.size - width) / 2
        y: (mark.size - height) / 2
        width: mark.size * 0.48
        height: mark.size * 0.45
        // The software renderer antialiases the path itself; a multisampled
        // layer only cost start-up time and memory.
        antialiasing: true

        ShapePath {
            fillColor: "#ffffff"
            strokeWidth: -1
            PathPolyline {
                path: mark.monogram.concat([mark.monogram[0]]).map(function (v) {
                    return Qt.point((v[0] - mark.viewBox.x) * glyph.width / mark.viewBox.width,
                                    (v[1] - mark.viewBox.y) * glyph.height / mark.viewBox.height)
                })
            }
        }
    }
}
