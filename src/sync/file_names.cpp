/*
 * Judges names by their text alone, without touching the file system, so Windows rules hold on
 * Linux too. Refusing a name and making it printable are separate steps: the printable form is for
 * messages and may still be an unusable file name.
 */
#include "sync/file_names.h"

#include <array>
#include <cctype>
#include <string>

namespace kestrin::sync {
namespace {

bool is_device_name(std::string_view name) {
    // Windows reserves these with any extension: "con", "NUL.dat", "com1.x".
    const std::string_view stem = name.substr(0, name.find('.'));
    std::string upper;
    for (char c : stem) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
    for (std::string_view device : kPlain) {
        if (upper == device) return true;
    }
    // The length test also keeps upper[3] in range. "com1.tar.gz" gives the stem "COM1" and is
    // reserved; "COM10" and "COM0" are ordinary names.
    const bool numbered =
        upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT"));
    return numbered && upper[3] >= '1' && upper[3] <= '9';
}

}  // namespace

bool is_plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would be refused as
        // control characters without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) return false;
        if (std::string_view("/\\:<>\"|?*").find(c) != std::string_view::npos) return false;
    }
    if (name.back() == '.' || name.back() == ' ') return false;
    return !is_device_name(name);
}

std::string name_for_message(std::string_view name) {
    std::string shown(name);
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return shown;
}

}  // namespace kestrin::sync
