#pragma once
// Facts about the platform this build runs on.

#include <string_view>

namespace kestrin::platform {

// The key of this build in the manifest's game releases.
#if defined(_WIN32)
inline constexpr std::string_view PLATFORM_KEY = "windows_x86_64";
#else
inline constexpr std::string_view PLATFORM_KEY = "linux_x86_64";
#endif

// The platform segment of the launcher's update feed: {releases_host}/launcher/{name}.
#if defined(_WIN32)
inline constexpr std::string_view UPDATE_FEED_PLATFORM = "win";
#else
inline constexpr std::string_view UPDATE_FEED_PLATFORM = "linux";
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
