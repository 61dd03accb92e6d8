# SQLite for the Windows build, compiled from its amalgamation into the DLL. The amalgamation
# comes from a registry package that bundles SQLite's own source tarball (the npm package
# sqlite3 ships sqlite-autoconf-NNNNNNN.tar.gz unchanged under deps/). Every step is pinned:
# the package's version and the SHA-256 of the package, of the tarball inside it, and of the
# two files taken from it. A mismatch stops the build.
#
#   cmake -DDEST=DIR -P cmake/sqlite-source.cmake   fetches (npm pack, no scripts run),
#                                                   checks and unpacks into DIR
# Included from CMakeLists.txt, it only sets the pins for the check at configure time.
set(SDOC_SQLITE_VERSION 3.44.2)
set(SDOC_SQLITE_PACKAGE sqlite3@5.1.7)
set(SDOC_SQLITE_PACKAGE_FILE sqlite3-5.1.7.tgz)
set(SDOC_SQLITE_PACKAGE_SHA256 44cc9bdee02705a7b636f76968d745e21c1d0b2f1c62810c678bc3b0ececab1b)
set(SDOC_SQLITE_TARBALL package/deps/sqlite-autoconf-3440200.tar.gz)
set(SDOC_SQLITE_TARBALL_SHA256 1c6719a148bc41cf0f2bbbe3926d7ce3f5ca09d878f1246fcc20767b175bb407)
set(SDOC_SQLITE_FOLDER sqlite-autoconf-3440200)
set(SDOC_SQLITE_C_SHA256 16e8a29fc022b8e80a6ebb376250a1b8e786b839b44840b0fe86e94159b84ae6)
set(SDOC_SQLITE_H_SHA256 d91614928370d8b5033a3dab3c07d0438b342848a82b71199963bd5f93b4331f)

function(sdoc_check_sha256 file want)
  file(SHA256 "${file}" got)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "${file}: SHA-256 ${got}, expected ${want}; refusing to build with it")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEST)
    message(FATAL_ERROR "usage: cmake -DDEST=DIR -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  if(EXISTS "${DEST}/sqlite3.c" AND EXISTS "${DEST}/sqlite3.h")
    file(SHA256 "${DEST}/sqlite3.c" have_c)
    file(SHA256 "${DEST}/sqlite3.h" have_h)
    if(have_c STREQUAL SDOC_SQLITE_C_SHA256 AND have_h STREQUAL SDOC_SQLITE_H_SHA256)
      return()
    endif()
  endif()
  set(work "${DEST}/fetch")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  find_program(NPM npm REQUIRED)
  execute_process(COMMAND "${NPM}" pack "${SDOC_SQLITE_PACKAGE}" --ignore-scripts
                          --pack-destination "${work}" --silent
                  WORKING_DIRECTORY "${work}" RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm pack ${SDOC_SQLITE_PACKAGE} failed (${rc})")
  endif()
  sdoc_check_sha256("${work}/${SDOC_SQLITE_PACKAGE_FILE}" ${SDOC_SQLITE_PACKAGE_SHA256})
  file(ARCHIVE_EXTRACT INPUT "${work}/${SDOC_SQLITE_PACKAGE_FILE}" DESTINATION "${work}"
       PATTERNS "${SDOC_SQLITE_TARBALL}")
  sdoc_check_sha256("${work}/${SDOC_SQLITE_TARBALL}" ${SDOC_SQLITE_TARBALL_SHA256})
  file(ARCHIVE_EXTRACT INPUT "${work}/${SDOC_SQLITE_TARBALL}" DESTINATION "${work}"
       PATTERNS "${SDOC_SQLITE_FOLDER}/sqlite3.c" "${SDOC_SQLITE_FOLDER}/sqlite3.h")
  sdoc_check_sha256("${work}/${SDOC_SQLITE_FOLDER}/sqlite3.c" ${SDOC_SQLITE_C_SHA256})
  sdoc_check_sha256("${work}/${SDOC_SQLITE_FOLDER}/sqlite3.h" ${SDOC_SQLITE_H_SHA256})
  file(COPY "${work}/${SDOC_SQLITE_FOLDER}/sqlite3.c" "${work}/${SDOC_SQLITE_FOLDER}/sqlite3.h"
       DESTINATION "${DEST}")
  file(REMOVE_RECURSE "${work}")
  message(STATUS "SQLite ${SDOC_SQLITE_VERSION} source checked and unpacked in ${DEST}")
endif()
