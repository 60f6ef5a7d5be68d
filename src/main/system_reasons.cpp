/*
 * Replaces known system and libcurl reasons inside a message with Spanish ones. Two regular
 * expressions first shorten libcurl's wording around a reason, then a single pass from left to
 * right looks up a table of fixed phrases at each position. The table is built on first use from
 * the C library's own messages and a list of literal texts, longest first, and is not changed
 * afterwards.
 */
#include "system_reasons.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <system_error>
#include <vector>

namespace kestrin::shell {
namespace {

// By condition: the English text is the C library's, read at run time, so
// it is the one this platform's messages carry.
struct ByCondition {
    std::errc condition;
    std::string_view spanish;
};

// Several conditions may share one Spanish text; each still gets its own row, because their
// English messages can differ.
constexpr ByCondition kConditions[] = {
    {std::errc::no_space_on_device, "no queda espacio en el disco"},
    {std::errc::read_only_file_system, "el disco es de solo lectura"},
    {std::errc::permission_denied, "permiso denegado"},
    {std::errc::operation_not_permitted, "operación no permitida"},
    {std::errc::no_such_file_or_directory, "no existe el archivo o la carpeta"},
    {std::errc::device_or_resource_busy, "en uso por otro programa"},
    {std::errc::text_file_busy, "en uso por otro programa"},
    {std::errc::file_exists, "ya existe un archivo con ese nombre"},
    {std::errc::not_a_directory, "no es una carpeta"},
    {std::errc::is_a_directory, "es una carpeta"},
    {std::errc::filename_too_long, "el nombre es demasiado largo"},
    {std::errc::network_unreachable, "la red no está disponible"},
    {std::errc::network_down, "la red no está disponible"},
    {std::errc::host_unreachable, "no se puede llegar al servidor"},
    {std::errc::connection_refused, "conexión rechazada"},
    {std::errc::connection_reset, "el servidor cortó la conexión"},
    {std::errc::timed_out, "se agotó el tiempo de espera"},
};

// Fixed texts: Windows' messages for the codes the platform layer handles
// (an English Windows writes them in English; a Spanish one already in
// Spanish), and libcurl's summaries of its common failures.
struct ByText {
    std::string_view english;
    std::string_view spanish;
};

constexpr ByText kTexts[] = {
    {"There is not enough space on the disk", "no queda espacio en el disco"},
    {"The media is write protected", "el disco está protegido contra escritura"},
    {"Access is denied", "acceso denegado"},
    {"The system cannot find the file specified", "no se encuentra el archivo"},
    {"The system cannot find the path specified", "no se encuentra la carpeta"},
    {"The process cannot access the file because it is being used by another process",
     "el archivo está en uso por otro programa"},
    {"The process cannot access the file because another process has locked a portion of the "
     "file",
     "el archivo está bloqueado por otro programa"},
    {"Couldn't connect to server", "no se pudo conectar con el servidor"},
    {"Timeout was reached", "se agotó el tiempo de espera"},
    {"Couldn't resolve host name", "no se encontró el servidor"},
    {"Could not resolve host", "no se encontró el servidor"},
    {"SSL peer certificate or SSH remote key was not OK",
     "el certificado del servidor no es válido"},
    {"SSL certificate problem", "problema con el certificado del servidor"},
    {"SSL connect error", "no se pudo establecer la conexión segura"},
    {"Failure when receiving data from the peer", "se cortó la recepción de datos"},
};

// The English text is owned, since the C library's message arrives as a temporary string that a
// view would outlive. The Spanish views point to literals, which last as long as the program.
struct Replacement {
    std::string english;
    std::string_view spanish;
};

std::vector<Replacement> build_table() {
    std::vector<Replacement> table;
    for (const auto& entry : kConditions) {
        table.push_back({std::make_error_code(entry.condition).message(), entry.spanish});
    }
    for (const auto& entry : kTexts) table.push_back({std::string(entry.english), entry.spanish});
    // The longest first, so that a reason that contains another wins.
    std::ranges::stable_sort(table, [](const Replacement& a, const Replacement& b) {
        return a.english.size() > b.english.size();
    });
    // An empty text would match everywhere and advance by nothing, so the scan in
    // with_spanish_reasons would never end.
    std::erase_if(table, [](const Replacement& r) { return r.english.empty(); });
    return table;
}

const std::vector<Replacement>& table() {
    // Built once, at the first call; the language guarantees that this is done by one thread while
    // others wait.
    static const std::vector<Replacement> built = build_table();
    return built;
}

bool same_at(std::string_view text, std::size_t at, std::string_view english) {
    // Expects a position no greater than the text's size, as the subtraction is unsigned. This
    // also stops the loop below from reading past the end.
    if (text.size() - at < english.size()) return false;
    for (std::size_t i = 0; i < english.size(); ++i) {
        // std::tolower is undefined for negative values, which the bytes of accented letters have
        // where char is signed.
        const auto a = static_cast<unsigned char>(text[at + i]);
        const auto b = static_cast<unsigned char>(english[i]);
        if (std::tolower(a) != std::tolower(b)) return false;
    }
    return true;
}

// libcurl's details around a reason, said the short way: the server's
// address stays, its English goes.
std::string reword_curl_details(std::string_view message) {
    static const std::regex connect_to(
        R"(Failed to connect to (\S+) port (\d+)( after \d+ ms)?: )");
    static const std::regex timed_out(
        R"((Operation|Connection) timed out after (\d+) milliseconds( with \d+ (out of \d+ )?bytes received)?)");
    std::string text(message);
    // "Failed to connect to HOST port 443 after 21 ms: " becomes "HOST:443: ". The reason after
    // the colon is left for the table to translate.
    text = std::regex_replace(text, connect_to, "$1:$2: ");
    // The second group is the number: "Operation timed out after 5000 milliseconds with 0 bytes
    // received" becomes "sin respuesta tras 5000 ms".
    text = std::regex_replace(text, timed_out, "sin respuesta tras $2 ms");
    return text;
}

}  // namespace

std::string with_spanish_reasons(std::string_view original) {
    // Has to stay alive in its own variable, because the scan below works on a view of it.
    const std::string reworded = reword_curl_details(original);
    const std::string_view message = reworded;
    std::string out;
    out.reserve(message.size());
    std::size_t i = 0;
    while (i < message.size()) {
        // The first row that fits wins, which makes the table's order part of the result.
        const auto match = std::ranges::find_if(
            table(), [&](const Replacement& r) { return same_at(message, i, r.english); });
        if (match == table().end()) {
            // Copies one byte where nothing matches, so UTF-8 text outside the reasons passes
            // through unchanged.
            out.push_back(message[i]);
            ++i;
            continue;
        }
        out += match->spanish;
        // Skips the whole English reason; the Spanish text just added is never searched again.
        i += match->english.size();
    }
    return out;
}

}  // namespace kestrin::shell
