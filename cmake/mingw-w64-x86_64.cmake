# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix), as
# tools/windows-check does. Programs link statically (no mingw DLLs to carry beside them).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TELVAR_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TELVAR_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TELVAR_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TELVAR_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TELVAR_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
