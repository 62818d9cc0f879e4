# Cross-building Windows programs with Debian's mingw-w64 (the windows preset). The posix
# flavour of the compilers, for std::thread; everything linked statically, so the programs
# run under Wine (or on Windows) without mingw's DLLs beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(DV_MINGW x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${DV_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DV_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${DV_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${DV_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
