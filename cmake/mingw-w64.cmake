# Cross-builds the Windows program with Debian's mingw-w64 (posix threads). The libraries that
# Debian has no Windows build of come from scripts/windows-deps: pass its prefix as
# -DQUENDLE_WINDOWS_DEPS=DIR or in the environment variable of the same name.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUENDLE_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUENDLE_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUENDLE_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${QUENDLE_MINGW}-windres)

if(NOT QUENDLE_WINDOWS_DEPS AND DEFINED ENV{QUENDLE_WINDOWS_DEPS})
    set(QUENDLE_WINDOWS_DEPS $ENV{QUENDLE_WINDOWS_DEPS})
endif()
# try_compile projects read this file again; they need the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUENDLE_WINDOWS_DEPS QUENDLE_WINEPREFIX)

# Only Windows headers and libraries: nothing from the build machine's /usr may leak in.
set(CMAKE_FIND_ROOT_PATH /usr/${QUENDLE_MINGW} ${QUENDLE_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe: no libstdc++, libgcc or winpthread DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Test programs and try_run run under Wine in a prefix of their own, never in ~/.wine.
if(NOT QUENDLE_WINEPREFIX)
    if(DEFINED ENV{QUENDLE_WINEPREFIX})
        set(QUENDLE_WINEPREFIX $ENV{QUENDLE_WINEPREFIX})
    else()
        set(QUENDLE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
    endif()
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run
                                  --prefix ${QUENDLE_WINEPREFIX})
