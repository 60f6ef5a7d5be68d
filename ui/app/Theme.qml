pragma Singleton
import QtQuick

// The palette, the metrics and the animation timings every part of the
// window uses.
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
    // Small text reads at 4.5:1 on the window, the panels and the fields.
    readonly property color mutedText: "#858c99"
    readonly property color white: "#ffffff"
    readonly property color error: "#ef4444"
    readonly property color errorText: "#f87171"
    readonly property color errorHover: "#1c1113"

    // The window at its preferred size, and the page frame inside its form panel.
    readonly property int windowWidth: 900
    readonly property int windowHeight: 560
    readonly property int titleBarHeight: 40
    readonly property int formPanelWidth: 400
    readonly property int pagePadding: 40
    readonly property int columnWidth: formPanelWidth - 2 * pagePadding
    readonly property int rowSpacing: 20
    readonly property int controlHeight: 42
    readonly property int controlRadius: 6
    readonly property int fieldPadding: 12

    // Messages wrap in the column and stop after this many lines; the whole
    // text is in the tooltip and in the accessible description.
    readonly property int messageMaxLines: 4
    readonly property int focusRingWidth: 2
    // The accent soft: 3:1 or more against every background and control colour.
    readonly property color focusRing: accentSoft


    readonly property int titleBarHoverMs: 100
    readonly property int controlTransitionMs: 120
    readonly property int progressGlideMs: 250
    // ease-out: cubic-bezier(0, 0, 0.58, 1)
    readonly property var progressCurve: [0.0, 0.0, 0.58, 1.0, 1.0, 1.0]
}
