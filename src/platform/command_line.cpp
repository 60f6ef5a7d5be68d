/*
 * Returns the arguments as owned strings, so they outlive the buffer Windows splits the command
 * line into. Elsewhere argv is copied byte for byte, without checking its encoding.
 */
#include "platform/command_line.h"

#ifdef _WIN32
#include <windows.h>
// (after windows.h, which it needs)
#include <shellapi.h>

#include <string_view>

#include "platform/unicode.h"
#endif

namespace kestrin::platform {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
#ifdef _WIN32
    (void)argc;
    (void)argv;
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // On failure the list is empty, lacking even the program's name.
    if (wide == nullptr) return arguments;
    for (int i = 0; i < count; ++i) {
        const std::wstring_view text(wide[i]);
        arguments.push_back(utf16_to_utf8_lossy(
            std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size())));
    }
    // The array and its strings are one allocation, so a single call frees both.
    LocalFree(wide);
    return arguments;
#else
    return std::vector<std::string>(argv, argv + argc);
#endif
}

}  // namespace kestrin::platform
