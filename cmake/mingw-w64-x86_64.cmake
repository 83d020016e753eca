# Cross-building for 64-bit Windows on Debian with mingw-w64 (the posix
# thread model, whose C++ threads the tool uses): cmake -S . -B build-windows
# -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake, as scripts/build-windows
# does.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(EMBERLY_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${EMBERLY_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${EMBERLY_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${EMBERLY_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${EMBERLY_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
