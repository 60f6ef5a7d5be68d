pragma Singleton
import QtQuick

// The progress texts the shell and the self-update write into sync_status
// arrive in Spanish, as they are logged and tested; the window shows them in
// its own language. Error messages (the sync's, the login service's) are
// shown as they come.
QtObject {
    // Listed so that lupdate finds them; looked up by their Spanish text.
    readonly property var fixedTexts: [
        QT_TRANSLATE_NOOP("ShellTexts", "Verificando versión..."),
        QT_TRANSLATE_NOOP("ShellTexts", "Verificando integridad de archivos..."),
        QT_TRANSLATE_NOOP("ShellTexts", "Todo actualizado"),
        QT_TRANSLATE_NOOP("ShellTexts", "Buscando actualización del launcher..."),
        QT_TRANSLATE_NOOP("ShellTexts", "Descargando actualización del launcher..."),
        QT_TRANSLATE_NOOP("ShellTexts", "Reiniciando para actualizar...")
    ]

    // Texts with a name or version in them: the Spanish around "%1".
    readonly property var patterns: [
        { prefix: "Actualización completada — v", suffix: "",
          text: QT_TRANSLATE_NOOP("ShellTexts", "Actualización completada — v%1") },
        { prefix: "Instalando ", suffix: "...",
          text: QT_TRANSLATE_NOOP("ShellTexts", "Instalando %1...") },
        { prefix: "Descargando ", suffix: "",
          text: QT_TRANSLATE_NOOP("ShellTexts", "Descargando %1") }
    ]

    function shown(text) {
        if (fixedTexts.indexOf(text) >= 0)
            return qsTranslate("ShellTexts", text)
        for (const p of patterns) {
            if (text.length > p.prefix.length + p.suffix.length && text.startsWith(p.prefix)
                    && text.endsWith(p.suffix)) {
                const field = text.slice(p.prefix.length, text.length - p.suffix.length)
                return qsTranslate("ShellTexts", p.text).arg(field)
            }
        }
        // Still a translated binding, so that a change of language refreshes it.
        return qsTranslate("ShellTexts", text)
    }
}
