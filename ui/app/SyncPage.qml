import QtQuick

// Page 0: what the sync is doing, its progress, and a retry after a failure.
Item {
    id: page

    property string status
    property real progress: 0
    property bool failed: false
    // The whole run's amounts, speed and time left; empty when not known.
    property string totals
    property string launcherVersion

    signal retryRequested

    // progress × 100 rounded to the nearest integer, halves away from zero.
    function percentText(fraction) {
        const scaled = fraction * 100
        const rounded = Math.sign(scaled) * Math.round(Math.abs(scaled))
        return (rounded === 0 ? 0 : rounded).toString() + "%"
    }

    Column {
        x: Theme.pagePadding
        width: Theme.columnWidth
        anchors.verticalCenter: parent.verticalCenter
        spacing: Theme.rowSpacing

        ScreenTitle { text: qsTr("Actualizando") }

        MessageText {
            objectName: "syncStatus"
            text: ShellTexts.shown(page.status)
            font.pixelSize: 13
            color: page.failed ? Theme.errorText : Theme.softText
        }

        Column {
            width: Theme.columnWidth
            spacing: 8

            Rectangle {
                objectName: "progressTrack"
                width: Theme.columnWidth
                height: 6
                radius: 3
                color: Theme.field

                // The fill is cut to the rounded track: past its end the visible
                // part stops at the track's edge with the track's round cap.
                Item {
                    id: clipArea
                    anchors.fill: parent
                    clip: true

                    Item {
                        id: fill
                        objectName: "progressFill"
                        x: 0
                        y: 0
                        height: 6
                        width: page.progress * Theme.columnWidth
                        Behavior on width {
                            NumberAnimation {
                                duration: Theme.progressGlideMs
                                easing.type: Easing.Bezier
                                easing.bezierCurve: Theme.progressCurve
                            }
                        }
                    }

                    Rectangle {
                        objectName: "progressFillShape"
                        x: 0
                        y: 0
                        height: 6
                        radius: 3
                        width: Math.max(0, Math.min(fill.width, clipArea.width))
                        visible: width > 0
                        color: page.failed ? Theme.error : Theme.accent
                    }
                }
            }

            Text {
                objectName: "syncPercent"
                width: Theme.columnWidth
                text: page.percentText(page.progress)
                font.pixelSize: 11
                color: Theme.mutedText
                horizontalAlignment: Text.AlignRight
                Accessible.role: Accessible.ProgressBar
                Accessible.name: qsTr("Progreso") + " " + text
                Accessible.description: text
            }

            // Under the bar and its percentage; takes no room while hidden.
            Text {
                objectName: "syncTotals"
                width: Theme.columnWidth
                visible: page.totals.length > 0
                text: page.totals
                font.pixelSize: 11
                color: Theme.mutedText
                elide: Text.ElideRight
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        Loader {
            objectName: "retryLoader"
            active: page.failed
            visible: active
            width: Theme.columnWidth
            sourceComponent: ActionButton {
                objectName: "retryButton"
                text: qsTr("Reintentar")
                restColor: Theme.brandPanel
                hoverColor: Theme.errorHover
                restBorderColor: Theme.error
                hoverBorderColor: Theme.error
                labelColor: Theme.errorText
                accessibleDescription: qsTr("Vuelve a comprobar los archivos del juego")
                onActivated: page.retryRequested()
            }
        }

        Footer { version: page.launcherVersion }
    }
}
