import QtQuick
import QtQuick.Window

Window {
    width: 900
    height: 560
    visible: false
    color: "#0b0c0f"

    Rectangle {
        x: 40
        y: 40
        width: 320
        height: 42
        radius: 6
        color: "#14161b"
    }

    Text {
        x: 40
        y: 100
        text: "Kestrin"
        color: "#e6e8ec"
    }
}
