# Cross-building for 32-bit Windows with Debian's MinGW-w64 (the posix thread model, whose
# std::thread works). scripts/build-windows.sh passes this file as CMAKE_TOOLCHAIN_FILE.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(KEELFLASH_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${KEELFLASH_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KEELFLASH_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KEELFLASH_MINGW_PREFIX}-windres)
set(CMAKE_AR ${KEELFLASH_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${KEELFLASH_MINGW_PREFIX}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${KEELFLASH_MINGW_PREFIX}-objdump CACHE FILEPATH "")
set(CMAKE_DLLTOOL ${KEELFLASH_MINGW_PREFIX}-dlltool CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${KEELFLASH_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A user's Windows has none of MinGW's run-time DLLs: the C++ and GCC run-times and winpthread
# go into every program and library.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Tests run the programs under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
