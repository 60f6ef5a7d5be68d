import QtQuick

// Page 0: what the sync is doing, its progress, and a retry after a failure.
Item {
    id: page

    property string status
    property real progress: 0
    property bool failed: false

    signal retryRequested

    // progress × 100 rounded to the nearest integer, halves away from zero.
    function percentText(fraction) {
        const scaled = fraction * 100
        const rounded = Math.sign(scaled) * Math.round(Math.abs(scaled))
        return (rounded === 0 ? 0 : rounded).toString() + "%"
    }

    Column {
        x: 40
        width: 320
        anchors.verticalCenter: parent.verticalCenter
        spacing: 20

        ScreenTitle { text: "Actualizando" }

        Text {
            objectName: "syncStatus"
            width: 320
            text: page.status
            // Messages carry server replies and paths: shown as typed, never as markup.
            textFormat: Text.PlainText
            font.pixelSize: 13
            wrapMode: Text.WordWrap
            color: page.failed ? Theme.errorText : Theme.softText
        }

        Column {
            width: 320
            spacing: 8

            Rectangle {
                objectName: "progressTrack"
                width: 320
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
                        width: page.progress * 320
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
                width: 320
                text: page.percentText(page.progress)
                font.pixelSize: 11
                color: Theme.mutedText
                horizontalAlignment: Text.AlignRight
            }
        }

        Loader {
            objectName: "retryLoader"
            active: page.failed
            visible: active
            width: 320
            sourceComponent: Rectangle {
                id: retry
                width: 320
                height: 42
                radius: 6
                border.width: 1
                border.color: Theme.error
                color: retryArea.containsMouse ? Theme.errorHover : Theme.brandPanel
                Behavior on color {
                    ColorAnimation { duration: Theme.controlTransitionMs; easing.type: Easing.Linear }
                }

                Text {
                    anchors.fill: parent
                    text: "Reintentar"
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: Theme.errorText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }

                MouseArea {
                    id: retryArea
                    objectName: "retryButton"
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: page.retryRequested()
                }
            }
        }

        Footer {}
    }
}
