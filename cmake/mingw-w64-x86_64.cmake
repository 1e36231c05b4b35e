# Cross build for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64-posix).
# Used by the windows-lane preset: the Qt-free Windows parts, linked statically so that
# the programs run under Wine without any MinGW runtime DLL.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_velmora_mingw x86_64-w64-mingw32)
find_program(CMAKE_CXX_COMPILER NAMES ${_velmora_mingw}-g++-posix ${_velmora_mingw}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${_velmora_mingw}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${_velmora_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
