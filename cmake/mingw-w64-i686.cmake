# Cross build for 32-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-i686-posix): the DLL
# that 32-bit programs load. Its exports keep the C calling convention (the caller clears the
# stack) and their plain names; every file it writes is the 64-bit build's, byte for byte.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(SDOC_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
