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

}  // namespace kestrin::platform
