# What both Windows cross builds share (mingw-w64-x86_64.cmake, mingw-w64-i686.cmake set
# SDOC_MINGW_TRIPLET and the processor first): Debian's MinGW-w64 with the POSIX thread
# model, which std::thread and std::mutex need. Tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${SDOC_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SDOC_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${SDOC_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${SDOC_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program and the DLL carry their C++ run time, so that nothing but Windows' own
# libraries has to sit beside them.
# No link time in the images (their bytes are the same at every build of the same sources).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")

# ctest runs the cross-built programs through Wine, in a prefix of the build folder's own
# (a 64-bit prefix runs 32-bit programs as well).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
