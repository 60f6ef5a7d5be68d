/*
 * Checks whether a name can serve as a single file name, and gives the reason as text when it
 * cannot. The checks come in two layers: what is wrong on every system, then what Windows refuses
 * or alters. A portable name must pass both, and a local name passes the second only in a Windows
 * build.
 */
#include "platform/portable_names.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/target.h"
#include "platform/unicode.h"

namespace kestrin::platform {
namespace {

// CON, NUL, COM1 and friends open devices on Windows whatever their extension.
bool is_windows_device_name(std::string_view name) {
    // Only the part before the first dot counts: "NUL.tar.gz" gives "nul". Without a dot, find
    // returns npos and substr keeps the whole name.
    const std::string stem = lower_ascii(name.substr(0, name.find('.')));
    static constexpr std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
    if (std::ranges::find(kPlain, stem) != kPlain.end()) return true;
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) &&
           stem[3] >= '1' && stem[3] <= '9';
}

// What makes a name something other than one file on any system.
std::optional<std::string> plain_name_problem(std::string_view name) {
    if (name.empty()) return "is empty";
    if (name == "." || name == "..") return "names a folder, not a file";
    if (name.size() > 255) return "is longer than 255 bytes";
    if (!is_valid_utf8(name)) return "is not valid UTF-8";
    for (const char c : name) {
        // char may be signed, and a byte of a multi-byte character would then be negative and pass
        // for a control character.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\') return "contains a path separator";
        if (byte < 0x20 || byte == 0x7F) return "contains a control character";
    }
    return std::nullopt;
}

// What Windows cannot store, or would store as another name.
std::optional<std::string> windows_name_problem(std::string_view name) {
    for (const char c : name) {
        if (c == ':') return "contains ':' (a drive or stream on Windows)";
        if (std::string_view("<>\"|?*").find(c) != std::string_view::npos) {
            return std::string("contains '") + c + "', which Windows does not allow in file names";
        }
    }
    if (name.back() == '.' || name.back() == ' ') {
        return "ends in a dot or a space (Windows drops them)";
    }
    if (is_windows_device_name(name)) return "is a Windows device name";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> portable_name_problem(std::string_view name) {
    // The plain check must come first: it refuses the empty name, on which the Windows check's
    // call to back() would be undefined.
    if (auto problem = plain_name_problem(name)) return problem;
    return windows_name_problem(name);
}

std::optional<std::string> local_name_problem(std::string_view name) {
    return IS_WINDOWS ? portable_name_problem(name) : plain_name_problem(name);
}

std::string name_for_message(std::string_view name) {
    std::string shown(name);
    for (char& c : shown) {
        // DEL is replaced too; bytes from 0x80 up stay, so UTF-8 text remains readable.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return shown;
}

}  // namespace kestrin::platform
