# What the Windows cross build takes instead of the system's packages: SQLite compiled from
# its checked amalgamation (cmake/sqlite-source.cmake). GoogleTest: windows-tests.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/sqlite-source.cmake)

set(SDOC_SQLITE_SOURCE_DIR "${CMAKE_BINARY_DIR}/_deps/sqlite" CACHE PATH
    "Folder of the SQLite amalgamation (sqlite3.c, sqlite3.h)")
if(NOT EXISTS "${SDOC_SQLITE_SOURCE_DIR}/sqlite3.c")
  execute_process(COMMAND ${CMAKE_COMMAND} -DDEST=${SDOC_SQLITE_SOURCE_DIR}
                          -P ${CMAKE_CURRENT_LIST_DIR}/sqlite-source.cmake
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "SQLite's source could not be fetched")
  endif()
endif()
sdoc_check_sha256("${SDOC_SQLITE_SOURCE_DIR}/sqlite3.c" ${SDOC_SQLITE_C_SHA256})
sdoc_check_sha256("${SDOC_SQLITE_SOURCE_DIR}/sqlite3.h" ${SDOC_SQLITE_H_SHA256})

add_library(sdoc_sqlite3 STATIC "${SDOC_SQLITE_SOURCE_DIR}/sqlite3.c")
target_include_directories(sdoc_sqlite3 SYSTEM PUBLIC "${SDOC_SQLITE_SOURCE_DIR}")
# Serialized threading as the system's library has it; no loadable extensions, since nothing
# here loads any and a DLL that can load code by name is a door left open.
target_compile_definitions(sdoc_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION
                                                SQLITE_DEFAULT_MEMSTATUS=0)
target_compile_options(sdoc_sqlite3 PRIVATE -O2 -w)
add_library(SQLite::SQLite3 ALIAS sdoc_sqlite3)

# Every program and the DLL in one folder, as they are installed: a test finds the DLL and
# the tool beside itself.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
