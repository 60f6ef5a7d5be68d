<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="es_ES">
<context>
    <name>BrandPanel</name>
    <message>
        <source>El mundo te aguarda</source>
        <translation>The world awaits you</translation>
    </message>
</context>
<context>
    <name>CopyDetailsButton</name>
    <message>
        <source>Copiado</source>
        <translation>Copied</translation>
    </message>
    <message>
        <source>Copiar detalles</source>
        <translation>Copy details</translation>
    </message>
    <message>
        <source>Copia el mensaje y el registro del launcher para enviarlos al soporte</source>
        <translation>Copies the message and the launcher&apos;s log to send to support</translation>
    </message>
</context>
<context>
    <name>LoginPage</name>
    <message>
        <source>Iniciar sesión</source>
        <translation>Sign in</translation>
    </message>
    <message>
        <source>Usuario</source>
        <translation>Username</translation>
    </message>
    <message>
        <source>Introduce tu usuario</source>
        <translation>Enter your username</translation>
    </message>
    <message>
        <source>Contraseña</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>Introduce tu contraseña</source>
        <translation>Enter your password</translation>
    </message>
    <message>
        <source>Recordar usuario</source>
        <translation>Remember username</translation>
    </message>
    <message>
        <source>Conectando...</source>
        <translation>Connecting...</translation>
    </message>
    <message>
        <source>Entrar al mundo</source>
        <translation>Enter the world</translation>
    </message>
    <message>
        <source>Ajustes</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Carpeta de descarga e idioma</source>
        <translation>Download folder and language</translation>
    </message>
    <message>
        <source>Reparar archivos</source>
        <translation>Repair files</translation>
    </message>
    <message>
        <source>Restaura los archivos del juego que faltan o están dañados</source>
        <translation>Restores the game files that are missing or damaged</translation>
    </message>
    <message>
        <source>Sin conexión con el servidor de contenido: se usan los archivos instalados.</source>
        <translation>No connection to the content server: using the installed files.</translation>
    </message>
    <message>
        <source>Reintentar</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>Reintentar la conexión</source>
        <translation>Retry the connection</translation>
    </message>
    <message>
        <source>Vuelve a buscar actualizaciones en el servidor</source>
        <translation>Checks the server for updates again</translation>
    </message>
</context>
<context>
    <name>SettingsPage</name>
    <message>
        <source>Volver al inicio de sesión</source>
        <translation>Back to sign in</translation>
    </message>
    <message>
        <source>Ajustes</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Carpeta de descarga</source>
        <translation>Download folder</translation>
    </message>
    <message>
        <source>Ruta de instalación</source>
        <translation>Installation path</translation>
    </message>
    <message>
        <source>Pulsa Enter para guardar. El cambio se aplica en la próxima actualización.</source>
        <translation>Press Enter to save. The change applies at the next update.</translation>
    </message>
    <message>
        <source>Idioma</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>Volver</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>Vuelve al inicio de sesión</source>
        <translation>Returns to sign in</translation>
    </message>
    <message>
        <source>Reparar archivos</source>
        <translation>Repair files</translation>
    </message>
    <message>
        <source>Comprueba todos los archivos del juego y descarga de nuevo los dañados</source>
        <translation>Checks every game file and downloads the damaged ones again</translation>
    </message>
    <message>
        <source>Volver a la actualización</source>
        <translation>Back to the update</translation>
    </message>
    <message>
        <source>Vuelve a la actualización</source>
        <translation>Goes back to the update</translation>
    </message>
    <message>
        <source>Carpeta guardada</source>
        <translation>Folder saved</translation>
    </message>
</context>
<context>
    <name>ShellTexts</name>
    <message>
        <source>Verificando versión...</source>
        <translation>Checking version...</translation>
    </message>
    <message>
        <source>Verificando integridad de archivos...</source>
        <translation>Verifying file integrity...</translation>
    </message>
    <message>
        <source>Todo actualizado</source>
        <translation>All up to date</translation>
    </message>
    <message>
        <source>Buscando actualización del launcher...</source>
        <translation>Looking for a launcher update...</translation>
    </message>
    <message>
        <source>Descargando actualización del launcher...</source>
        <translation>Downloading launcher update...</translation>
    </message>
    <message>
        <source>Reiniciando para actualizar...</source>
        <translation>Restarting to update...</translation>
    </message>
    <message>
        <source>Actualización completada — v%1</source>
        <translation>Update complete — v%1</translation>
    </message>
    <message>
        <source>Instalando %1...</source>
        <translation>Installing %1...</translation>
    </message>
    <message>
        <source>Descargando %1</source>
        <translation>Downloading %1</translation>
    </message>
    <message>
        <source>Archivos restaurados: el cliente del juego completo</source>
        <translation>Files restored: the whole game client</translation>
    </message>
    <message>
        <source>Reparación completada: ningún archivo faltaba ni estaba dañado</source>
        <translation>Repair complete: no file was missing or damaged</translation>
    </message>
    <message>
        <source>Archivos restaurados: %1 del cliente del juego y %2</source>
        <translation>Files restored: %1 of the game client and %2</translation>
    </message>
    <message>
        <source>Archivos restaurados: el cliente del juego completo y %1</source>
        <translation>Files restored: the whole game client and %1</translation>
    </message>
    <message>
        <source>Archivos restaurados: %1 del cliente del juego</source>
        <translation>Files restored: %1 of the game client</translation>
    </message>
    <message>
        <source>Archivos restaurados: %1</source>
        <translation>Files restored: %1</translation>
    </message>
</context>
<context>
    <name>SyncPage</name>
    <message>
        <source>Actualizando</source>
        <translation>Updating</translation>
    </message>
    <message>
        <source>Progreso</source>
        <translation>Progress</translation>
    </message>
    <message>
        <source>Reintentar</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>Vuelve a comprobar los archivos del juego</source>
        <translation>Checks the game files again</translation>
    </message>
    <message>
        <source>Ajustes</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Carpeta de descarga e idioma</source>
        <translation>Download folder and language</translation>
    </message>
</context>
<context>
    <name>TitleBar</name>
    <message>
        <source>Minimizar</source>
        <translation>Minimize</translation>
    </message>
    <message>
        <source>Cerrar</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Cierra el launcher</source>
        <translation>Closes the launcher</translation>
    </message>
</context>
</TS>
