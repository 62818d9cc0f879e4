# Cross-building Windows programs with Debian's mingw-w64 (the windows preset, and Qt itself in
# scripts/windows-qt). The posix flavour of the compilers, for std::thread. Programs link
# mingw's runtime and Qt as DLLs, which are shipped beside them (and found through WINEPATH
# under Wine).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(DV_MINGW x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${DV_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DV_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${DV_MINGW}-windres)

# Qt for Windows (scripts/windows-qt prints its folder) is searched as a second root.
set(CMAKE_FIND_ROOT_PATH /usr/${DV_MINGW} ${DV_QT_WINDOWS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
