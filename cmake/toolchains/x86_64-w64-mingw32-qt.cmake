# The whole launcher for Windows x86-64, the window included: run inside the
# trixie root that scripts/windows-qt makes (scripts/windows-build enters it),
# with its mingw-w64 g++ 14, the Qt 6.8 for Windows that scripts/windows-qt
# builds, and the root's own Qt 6.8 host tools (moc, rcc, qmlcachegen, qsb).
# The engine's libraries are the same static C libraries as the engine-only
# cross build's (scripts/windows-deps): plain C against the same msvcrt, so
# the newer compiler links them unchanged.

include(${CMAKE_CURRENT_LIST_DIR}/x86_64-w64-mingw32.cmake)

execute_process(
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/../../scripts/windows-qt --prefix
    OUTPUT_VARIABLE KESTRIN_WINDOWS_QT OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _kestrin_qt_result)
if(NOT EXISTS /usr/lib/x86_64-linux-gnu/cmake/Qt6HostInfo)
    message(FATAL_ERROR "No Qt 6.8 host tools here: configure this preset inside the "
                        "root, through scripts/windows-build")
endif()
if(_kestrin_qt_result EQUAL 0 AND EXISTS ${KESTRIN_WINDOWS_QT}/.complete)
    list(APPEND CMAKE_FIND_ROOT_PATH ${KESTRIN_WINDOWS_QT})
    set(QT_HOST_PATH /usr)
    set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
elseif((NOT DEFINED KESTRIN_WITH_GUI OR KESTRIN_WITH_GUI) AND NOT _kestrin_in_try_compile)
    # Without the window (-DKESTRIN_WITH_GUI=OFF) the engine still builds
    # with this compiler, Qt or not.
    message(FATAL_ERROR "Qt for Windows is not built (${KESTRIN_WINDOWS_QT}); "
                        "run scripts/windows-qt (hours; it resumes where it stopped)")
endif()

# One C++ runtime in the process: Qt's DLLs use mingw's libstdc++-6.dll (and
# libgcc_s_seh-1.dll, libwinpthread-1.dll), so the program does too, and they
# ship beside it. The engine-only build's static runtime and its GCC 12
# workaround do not apply here.
set(CMAKE_EXE_LINKER_FLAGS_INIT "")

# Test programs run under Wine from the build folder: Qt's DLLs and the mingw
# runtime (which scripts/windows-qt puts beside them) are found through
# WINEPATH, and Qt finds its plugins and QML modules from there.
set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env "WINEPATH=Z:${KESTRIN_WINDOWS_QT}/bin" ${CMAKE_CURRENT_LIST_DIR}/wine-run)
