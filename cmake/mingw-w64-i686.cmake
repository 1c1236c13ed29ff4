# Cross-compiles the Windows 32-bit x86 build with MinGW-w64 from Linux.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(ZARNEK_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
