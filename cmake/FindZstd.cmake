# Provides Zstd::zstd: zstd's own CMake package where it has one (vcpkg),
# otherwise the system library through pkg-config (Debian's libzstd-dev).

if(TARGET Zstd::zstd)
    set(Zstd_FOUND TRUE)
    return()
endif()

find_package(zstd CONFIG QUIET)
if(TARGET zstd::libzstd_shared)
    set(_zstd_target zstd::libzstd_shared)
elseif(TARGET zstd::libzstd_static)
    set(_zstd_target zstd::libzstd_static)
else()
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
        pkg_check_modules(ZSTD_PC QUIET IMPORTED_TARGET libzstd)
        if(TARGET PkgConfig::ZSTD_PC)
            set(_zstd_target PkgConfig::ZSTD_PC)
        endif()
    endif()
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Zstd REQUIRED_VARS _zstd_target)
if(Zstd_FOUND)
    add_library(Zstd::zstd INTERFACE IMPORTED)
    target_link_libraries(Zstd::zstd INTERFACE ${_zstd_target})
endif()
