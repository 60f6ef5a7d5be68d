// The system's reasons as the window shows them: in Spanish, wherever they
// sit in a message, and nothing else touched.

#include "system_reasons.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include "readable_message.h"

namespace kestrin::shell {
namespace {

std::string reason(std::errc code) {
    return std::make_error_code(code).message();
}

TEST(SpanishReasons, TheCommonReasonsOfTheSystemWindowsAndTheNetwork) {
    struct Case {
        std::string message;
        std::string shown;
    };
    const Case cases[] = {
        {"(/juegos: " + reason(std::errc::no_space_on_device) + ")",
         "(/juegos: no queda espacio en el disco)"},
        {"(/juegos: " + reason(std::errc::read_only_file_system) + ")",
         "(/juegos: el disco es de solo lectura)"},
        {"No se pudo crear la carpeta: " + reason(std::errc::permission_denied),
         "No se pudo crear la carpeta: permiso denegado"},
        {"abriendo a.pak: " + reason(std::errc::no_such_file_or_directory),
         "abriendo a.pak: no existe el archivo o la carpeta"},
        {reason(std::errc::text_file_busy), "en uso por otro programa"},
        {reason(std::errc::network_unreachable), "la red no está disponible"},
        {reason(std::errc::connection_refused), "conexión rechazada"},
        {reason(std::errc::timed_out), "se agotó el tiempo de espera"},
        // As an English Windows writes them, after the platform layer.
        {"(C:\\Juegos: There is not enough space on the disk.)",
         "(C:\\Juegos: no queda espacio en el disco.)"},
        {"The process cannot access the file because it is being used by another process.",
         "el archivo está en uso por otro programa."},
        {"Access is denied.", "acceso denegado."},
        // libcurl's, as the HTTP client words its failures.
        {"Servidor no disponible, usando datos en caché. (GET /manifest failed: Couldn't connect "
         "to server)",
         "Servidor no disponible, usando datos en caché. (GET /manifest failed: no se pudo "
         "conectar con el servidor)"},
        {"Could not resolve host: cdn.example", "no se encontró el servidor: cdn.example"},
        {"GET /manifest failed: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't "
         "connect to server",
         "GET /manifest failed: 127.0.0.1:9: no se pudo conectar con el servidor"},
        {"Timeout was reached: Operation timed out after 30001 milliseconds with 0 bytes received",
         "se agotó el tiempo de espera: sin respuesta tras 30001 ms"},
        {"Timeout was reached: reading the body", "se agotó el tiempo de espera: reading the body"},
        {"SSL peer certificate or SSH remote key was not OK",
         "el certificado del servidor no es válido"},
        // Case aside, and nothing else changes.
        {"READ-ONLY FILE SYSTEM", "el disco es de solo lectura"},
        {"Credenciales inválidas", "Credenciales inválidas"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(with_spanish_reasons(c.message), c.shown);
    }
}

// The window's messages go through it; a cut still falls after the
// translation, so the Spanish text is what is measured.
TEST(SpanishReasons, EveryMessageTheWindowShowsGetsThem) {
    EXPECT_EQ(readable_message("No se puede escribir en una carpeta del juego: elige otra. (/j: " +
                               reason(std::errc::read_only_file_system) + ")"),
              "No se puede escribir en una carpeta del juego: elige otra. (/j: el disco es de "
              "solo lectura)");
    EXPECT_EQ(readable_message("<p>Error: " + reason(std::errc::connection_refused) + "</p>"),
              " Error: conexión rechazada ");
}

}  // namespace
}  // namespace kestrin::shell
