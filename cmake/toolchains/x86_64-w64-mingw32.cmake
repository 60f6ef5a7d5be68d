# Cross build for Windows x86-64 with Debian's mingw-w64, the POSIX-threads
# variant (it has std::thread). Programs built here run under Wine through
# wine-run beside this file.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KESTRIN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KESTRIN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTRIN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_ASM_COMPILER ${KESTRIN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_RC_COMPILER ${KESTRIN_MINGW_TRIPLE}-windres)

# The libraries Debian ships no mingw build of (libcurl, libarchive, zstd,
# libsodium) are cross-built by scripts/windows-deps into cached prefixes, one
# per layer; it names them (a list) for the versions it pins.
execute_process(
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/../../scripts/windows-deps --prefix
    OUTPUT_VARIABLE KESTRIN_WINDOWS_DEPS OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _kestrin_deps_result)
set(_kestrin_deps_built TRUE)
if(NOT _kestrin_deps_result EQUAL 0 OR NOT KESTRIN_WINDOWS_DEPS)
    set(_kestrin_deps_built FALSE)
endif()
set(_kestrin_deps_pkgconfig "")
foreach(_kestrin_deps_prefix IN LISTS KESTRIN_WINDOWS_DEPS)
    if(NOT EXISTS ${_kestrin_deps_prefix}/.complete)
        set(_kestrin_deps_built FALSE)
    endif()
    string(APPEND _kestrin_deps_pkgconfig "${_kestrin_deps_prefix}/lib/pkgconfig:")
endforeach()
# The project's own configure checks; CMake's compiler checks (try_compile)
# do not see its options and need no libraries.
get_property(_kestrin_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT _kestrin_deps_built AND NOT _kestrin_in_try_compile)
    # Only the modules that need the network libraries need the prefixes.
    if(NOT DEFINED KESTRIN_WITH_NETWORK OR KESTRIN_WITH_NETWORK)
        message(FATAL_ERROR "The Windows libraries are not built (${KESTRIN_WINDOWS_DEPS}); "
                            "run scripts/windows-deps")
    endif()
endif()

# Headers and libraries come from those prefixes and the mingw sysroot only,
# never from the host's /usr/include or /usr/lib; host programs (pkg-config,
# protoc) are still found.
set(CMAKE_FIND_ROOT_PATH ${KESTRIN_WINDOWS_DEPS} /usr/${KESTRIN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The host's .pc files describe Linux libraries; keep pkg-config away from them.
# Every library here is static, so pkg-config lists what each one needs.
set(ENV{PKG_CONFIG_LIBDIR}
    ${_kestrin_deps_pkgconfig}/usr/${KESTRIN_MINGW_TRIPLE}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static)
set(ZLIB_USE_STATIC_LIBS TRUE)
set(ZLIB_LIBRARY /usr/${KESTRIN_MINGW_TRIPLE}/lib/libz.a)
# Static builds only: their headers must not declare the functions as DLL
# imports.
set(CMAKE_C_FLAGS_INIT "-DCURL_STATICLIB -DLIBARCHIVE_STATIC -DSODIUM_STATIC")
set(CMAKE_CXX_FLAGS_INIT "-DCURL_STATICLIB -DLIBARCHIVE_STATIC -DSODIUM_STATIC")

# Link the C and C++ runtimes and winpthread statically, so the .exe files run
# under Wine (and on a player's machine) without hunting for mingw DLLs.
#
# With -std=c++23, GCC 12's <typeinfo> defines type_info::operator== inline
# while the static libstdc++ for mingw also carries its out-of-line copy, and
# the linker rejects the pair (fixed in later GCC). The two are the same
# function; let the first one win. Our own duplicate symbols still fail the
# Linux build.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-static -static-libgcc -static-libstdc++ -Wl,--allow-multiple-definition")

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
endif()

# toml++ and nlohmann/json are header-only and the host's copies serve the
# target as well. Expose each through a folder that holds only its headers, so
# the rest of /usr/include never reaches the cross build.
set(_kestrin_host_headers ${CMAKE_BINARY_DIR}/host-headers)
function(_kestrin_expose_host_headers name folder)
    file(MAKE_DIRECTORY ${_kestrin_host_headers}/${name})
    if(NOT EXISTS ${_kestrin_host_headers}/${name}/${folder})
        file(CREATE_LINK /usr/include/${folder} ${_kestrin_host_headers}/${name}/${folder} SYMBOLIC)
    endif()
endfunction()

if(NOT DEFINED KESTRIN_TOMLPP_INCLUDE_DIR AND EXISTS /usr/include/toml++/toml.h)
    _kestrin_expose_host_headers(tomlplusplus toml++)
    set(KESTRIN_TOMLPP_INCLUDE_DIR ${_kestrin_host_headers}/tomlplusplus CACHE PATH "Folder that holds toml++/toml.h")
endif()

if(EXISTS /usr/include/nlohmann/json.hpp)
    _kestrin_expose_host_headers(nlohmann_json nlohmann)
    set(_kestrin_json_config ${_kestrin_host_headers}/nlohmann_json/nlohmann_jsonConfig.cmake)
    if(NOT EXISTS ${_kestrin_json_config})
        file(WRITE ${_kestrin_json_config}
             "if(NOT TARGET nlohmann_json::nlohmann_json)\n"
             "    add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)\n"
             "    set_target_properties(nlohmann_json::nlohmann_json PROPERTIES\n"
             "        INTERFACE_INCLUDE_DIRECTORIES \"${_kestrin_host_headers}/nlohmann_json\")\n"
             "endif()\n")
    endif()
    set(nlohmann_json_DIR ${_kestrin_host_headers}/nlohmann_json CACHE PATH "nlohmann/json for the cross build")
endif()
