import QtQuick

// Under an error message: copies the message with what support needs (the
// shell adds the version, the platform and the log's last lines) and says so
// for a moment.
ActionButton {
    id: copy

    signal copyRequested

    property bool copied: false

    width: label.implicitWidth + 2 * 8
    height: 24
    radius: 4
    restColor: "transparent"
    hoverColor: Theme.fieldHover
    restBorderColor: "transparent"
    hoverBorderColor: Theme.lineHover
    text: copy.copied ? qsTr("Copiado") : qsTr("Copiar detalles")
    labelPixelSize: 11
    labelWeight: Font.Normal
    labelColor: Theme.softText
    hoverLabelColor: Theme.brightText
    accessibleName: qsTr("Copiar detalles")
    accessibleDescription: qsTr("Copia el mensaje y el registro del launcher para enviarlos al soporte")
    onActivated: {
        copy.copyRequested()
        copy.copied = true
        copiedTimer.restart()
    }

    Timer {
        id: copiedTimer
        interval: 2000
        onTriggered: copy.copied = false
    }
}
