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
        QT_TRANSLATE_NOOP("ShellTexts", "Reiniciando para actualizar..."),
        QT_TRANSLATE_NOOP("ShellTexts", "Archivos restaurados: el cliente del juego completo"),
        QT_TRANSLATE_NOOP("ShellTexts", "Reparación completada: ningún archivo faltaba ni estaba dañado")
    ]

    // What a repair restored: more than one field, so matched whole; the
    // first form that matches is used.
    readonly property var forms: [
        { match: /^Archivos restaurados: (\d+) del cliente del juego y (.+)$/,
          text: QT_TRANSLATE_NOOP("ShellTexts", "Archivos restaurados: %1 del cliente del juego y %2") },
        { match: /^Archivos restaurados: el cliente del juego completo y (.+)$/,
          text: QT_TRANSLATE_NOOP("ShellTexts", "Archivos restaurados: el cliente del juego completo y %1") },
        { match: /^Archivos restaurados: (\d+) del cliente del juego$/,
          text: QT_TRANSLATE_NOOP("ShellTexts", "Archivos restaurados: %1 del cliente del juego") },
        { match: /^Archivos restaurados: (.+)$/,
          text: QT_TRANSLATE_NOOP("ShellTexts", "Archivos restaurados: %1") }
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
        for (const f of forms) {
            const found = f.match.exec(text)
            if (found) {
                let shownText = qsTranslate("ShellTexts", f.text)
                for (let i = 1; i < found.length; ++i)
                    shownText = shownText.arg(found[i])
                return shownText
            }
        }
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
