# Cross-compiles the Windows x86-64 build with MinGW-w64 from Linux.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZARNEK_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
