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

# Headers and libraries come from the mingw sysroot only, never from the host's
# /usr/include or /usr/lib; host programs (pkg-config, protoc) are still found.
set(CMAKE_FIND_ROOT_PATH /usr/${KESTRIN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The host's .pc files describe Linux libraries; keep pkg-config away from them.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${KESTRIN_MINGW_TRIPLE}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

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

# toml++ is header-only and the host's copy serves the target as well. Expose
# it through a folder that holds only toml++/, so the rest of /usr/include
# never reaches the cross build.
if(NOT DEFINED KESTRIN_TOMLPP_INCLUDE_DIR AND EXISTS /usr/include/toml++/toml.h)
    set(_kestrin_tomlpp_dir ${CMAKE_BINARY_DIR}/host-headers/tomlplusplus)
    file(MAKE_DIRECTORY ${_kestrin_tomlpp_dir})
    if(NOT EXISTS ${_kestrin_tomlpp_dir}/toml++)
        file(CREATE_LINK /usr/include/toml++ ${_kestrin_tomlpp_dir}/toml++ SYMBOLIC)
    endif()
    set(KESTRIN_TOMLPP_INCLUDE_DIR ${_kestrin_tomlpp_dir} CACHE PATH "Folder that holds toml++/toml.h")
endif()
