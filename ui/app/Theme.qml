pragma Singleton
import QtQuick

// The palette and the animation timings every part of the window uses.
QtObject {
    readonly property color windowBackground: "#0b0c0f"
    readonly property color brandPanel: "#0e1014"
    readonly property color field: "#14161b"
    readonly property color fieldHover: "#1b1e25"
    readonly property color line: "#22252d"
    readonly property color lineHover: "#333844"
    readonly property color accent: "#6d28d9"
    readonly property color accentHover: "#7c3aed"
    readonly property color accentSoft: "#c4b5fd"
    readonly property color selectedRow: "#1c1230"
    readonly property color brightText: "#e6e8ec"
    readonly property color softText: "#9aa1ae"
    readonly property color mutedText: "#5b626f"
    readonly property color white: "#ffffff"
    readonly property color error: "#ef4444"
    readonly property color errorText: "#f87171"
    readonly property color errorHover: "#1c1113"

    readonly property int titleBarHoverMs: 100
    readonly property int controlTransitionMs: 120
    readonly property int progressGlideMs: 250
    // ease-out: cubic-bezier(0, 0, 0.58, 1)
    readonly property var progressCurve: [0.0, 0.0, 0.58, 1.0, 1.0, 1.0]
}
