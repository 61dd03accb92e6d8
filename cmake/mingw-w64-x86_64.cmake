# Cross build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix: the
# POSIX thread model, which std::thread and std::mutex need). Tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SDOC_MINGW_TRIPLET x86_64-w64-mingw32)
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
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# ctest runs the cross-built programs through Wine, in a prefix of the build folder's own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
