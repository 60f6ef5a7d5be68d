# Provides BLAKE3::blake3.
#
# Uses an installed blake3 package when there is one (vcpkg on Windows);
# otherwise builds the official C implementation, with its x86-64 SIMD
# assembly, from the sources Debian's librust-blake3-dev installs.

if(TARGET BLAKE3::blake3)
    set(BLAKE3_FOUND TRUE)
    return()
endif()

find_package(blake3 CONFIG QUIET)
if(blake3_FOUND AND TARGET BLAKE3::blake3)
    set(BLAKE3_FOUND TRUE)
    return()
endif()

file(GLOB _blake3_candidates LIST_DIRECTORIES true "/usr/share/cargo/registry/blake3-*/c")
list(SORT _blake3_candidates COMPARE NATURAL ORDER DESCENDING)
# Sources, not the target's headers: a cross build looks for them on the host too.
find_path(BLAKE3_SOURCE_DIR blake3.h blake3_dispatch.c
    HINTS ${_blake3_candidates}
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(BLAKE3 REQUIRED_VARS BLAKE3_SOURCE_DIR)
if(NOT BLAKE3_FOUND)
    return()
endif()

set(_blake3_sources
    ${BLAKE3_SOURCE_DIR}/blake3.c
    ${BLAKE3_SOURCE_DIR}/blake3_dispatch.c
    ${BLAKE3_SOURCE_DIR}/blake3_portable.c)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    if(WIN32 AND NOT MSVC)
        set(_blake3_asm_flavour windows_gnu)
    elseif(NOT WIN32)
        set(_blake3_asm_flavour unix)
    endif()
endif()

if(_blake3_asm_flavour)
    enable_language(ASM)
    foreach(_simd sse2 sse41 avx2 avx512)
        list(APPEND _blake3_sources
            ${BLAKE3_SOURCE_DIR}/blake3_${_simd}_x86-64_${_blake3_asm_flavour}.S)
    endforeach()
    set(_blake3_definitions)
else()
    # No assembly for this target: the portable code only.
    set(_blake3_definitions BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()

add_library(kestrin_blake3 STATIC ${_blake3_sources})
target_include_directories(kestrin_blake3 SYSTEM PUBLIC ${BLAKE3_SOURCE_DIR})
target_compile_definitions(kestrin_blake3 PRIVATE ${_blake3_definitions})
set_target_properties(kestrin_blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
add_library(BLAKE3::blake3 ALIAS kestrin_blake3)
mark_as_advanced(BLAKE3_SOURCE_DIR)
