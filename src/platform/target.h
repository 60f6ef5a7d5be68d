#pragma once
// Facts about the platform this build runs on.

#include <string_view>

namespace kestrin::platform {

// Whether this is a Windows build: for the modules above, which name things
// per system without branching on the preprocessor.
#if defined(_WIN32)
inline constexpr bool IS_WINDOWS = true;
#else
inline constexpr bool IS_WINDOWS = false;
#endif

// What a program's file name ends with.
#if defined(_WIN32)
inline constexpr std::string_view PROGRAM_SUFFIX = ".exe";
#else
inline constexpr std::string_view PROGRAM_SUFFIX = "";
#endif

// Whether archives may bring symbolic links. Windows lets only administrators
// and Developer Mode make them, and what is built for Windows ships none, so
// there every symbolic link entry is refused (docs/adr/0008).
#if defined(_WIN32)
inline constexpr bool UNPACKS_SYMBOLIC_LINKS = false;
#else
inline constexpr bool UNPACKS_SYMBOLIC_LINKS = true;
#endif

}  // namespace kestrin::platform
