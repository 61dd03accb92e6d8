# The Debian packages (cpack -G DEB in a build folder configured with the prefix /usr;
# `./run package` does both), split as Debian splits a library, one package per install
# component:
#   libdocumentacion-qorn1      the library (named after its soname libDocumentacion-Qorn.so.1)
#                               and its routine-name links for COBOL callers
#   libdocumentacion-qorn-dev   the header, the .so link, sdoc.pc, the CMake package, the copybooks
#   sdoc                        the tool, its manual page, the documentation and the examples
#   libsdocfh1                  the GnuCOBOL file handler libsdocfh.so.1 (needs libcob)
#   libsdocfh-dev               its .so link, sdocfh.pc and CMake package
# Each carries /usr/share/doc/PACKAGE/copyright and changelog.gz, as Debian asks of every
# package. The version has no Debian revision: the project packages itself (a native package).
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL library development tool)
if(TARGET sdocfh)
  list(APPEND CPACK_COMPONENTS_ALL fh fhdev)
endif()
set(CPACK_PACKAGE_NAME sdoc)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "sdoc")
set(CPACK_PACKAGE_CONTACT "")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The Maintainer field and the changelog's signature: the setting SDOC_PACKAGE_MAINTAINER,
# else DEBFULLNAME and DEBEMAIL from the environment (as Debian's own tools take them), else
# a name that says who answers for a package built here.
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(sdoc_default_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(sdoc_default_maintainer "sdoc maintainers <sdoc-maintainers@users.noreply.github.com>")
endif()
set(SDOC_PACKAGE_MAINTAINER "${sdoc_default_maintainer}"
    CACHE STRING "The Maintainer of the Debian packages: Name <address>")
if(NOT SDOC_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR "SDOC_PACKAGE_MAINTAINER must read 'Name <address>', not "
                      "'${SDOC_PACKAGE_MAINTAINER}'")
endif()
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SDOC_PACKAGE_MAINTAINER}")

# The runtime library. Its dependencies are what dpkg-shlibdeps reads off it (libc6,
# libgcc-s1, libsqlite3-0, libstdc++6, libpq5 with their least versions), and its shlibs file
# tells later packages what libDocumentacion-Qorn.so.1 needs. The loader's cache learns of it
# through dpkg's ldconfig trigger, never a call of ldconfig from a maintainer script (cpack
# writes a postinst and a postrm that call it; `./run package` takes them out again).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libdocumentacion-qorn${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# (Only the library's package holds a shared object, so only it gets a shlibs file.)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
file(WRITE ${PROJECT_BINARY_DIR}/package-control/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/package-control/triggers)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION
    "documentation module of the suite: the shared library
The shared library libDocumentacion-Qorn, whose 24 routines SDOCA01..SDOCA23
and SDOCR01 the suite's programs (GnuCOBOL among them) call by name, with its
record manager on SQLite (or a PostgreSQL server) and its built-in suite
routines; and the library under each routine's name, where a GnuCOBOL CALL
resolved at run time finds it (COB_LIBRARY_PATH).")

# Building against it: exactly this version of the library.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libdocumentacion-qorn-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libdocumentacion-qorn${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")
# The COBOL guide, the examples and the tool come with the package sdoc.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_RECOMMENDS "sdoc (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "documentation module of the suite: development files
The C header sdoc/sdoc.h of libDocumentacion-Qorn, the link that
-lDocumentacion-Qorn finds, its pkg-config file (sdoc) and CMake package
(find_package(sdoc), sdoc::sdoc), and the COBOL copybooks of every routine's
arguments, for programs that call the documentation module.")

# The tool: the module is built into it, so it needs no library of ours.
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME sdoc)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOL_DESCRIPTION
    "documentation module of the suite: the command-line tool
The tool sdoc makes requests of the documentation module's routines as the
suite's programs make them, reads their data files, audit trail and error log,
keeps the catalogue, and backs up, verifies, rebuilds and copies a data root.
The module is built into it. With the documentation of the module (the COBOL
guide, the record manager and its PostgreSQL roots) and the examples.")

# The COBOL file handler: a library of its own (it depends on libcob, which the module's
# library does not), over the module's library of the same version.
set(CPACK_DEBIAN_FH_PACKAGE_NAME libsdocfh${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_FH_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_FH_PACKAGE_DEPENDS
    "libdocumentacion-qorn${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")
# dpkg-shlibdeps finds the module's library in the build, where no shlibs file tells it of
# its package: the dependency on that package is the one written above.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/platform)
set(CPACK_DEBIAN_FH_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/package-control/triggers)
set(CPACK_COMPONENT_FH_DESCRIPTION
    "documentation module of the suite: GnuCOBOL file handler
The GnuCOBOL external file handler libsdocfh (entry SDOCFH): a program built
with cobc -fcallfh=SDOCFH keeps its indexed files in the documentation
module's record manager (SQLite files or a PostgreSQL server), with record
locks between processes and machines, many writers on one file and units of
work across files; its other files stay GnuCOBOL's.")
set(CPACK_DEBIAN_FHDEV_PACKAGE_NAME libsdocfh-dev)
set(CPACK_DEBIAN_FHDEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_FHDEV_PACKAGE_DEPENDS "libsdocfh${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_FHDEV_DESCRIPTION
    "documentation module of the suite: GnuCOBOL file handler, development files
The link that -lsdocfh finds, the pkg-config file (sdocfh) and the CMake
package (find_package(sdocfh), sdoc::sdocfh) of the GnuCOBOL file handler,
for cobc -fcallfh=SDOCFH.")

# copyright and changelog.gz in each package's documentation folder. For a plain
# `cmake --install` the tool's copies alone, in DOCDIR; the other packages' folders are made
# only for the packages (EXCLUDE_FROM_ALL installs them with their component alone).
set(sdoc_changelog_in ${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${sdoc_changelog_in})
file(STRINGS ${sdoc_changelog_in} sdoc_changelog_top LIMIT_COUNT 1)
if(NOT sdoc_changelog_top MATCHES "^sdoc \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog.in does not begin with the project's version "
                      "${PROJECT_VERSION}: add an entry 'sdoc (${PROJECT_VERSION}) ...' on top")
endif()
configure_file(${sdoc_changelog_in} ${PROJECT_BINARY_DIR}/package-doc/changelog @ONLY)
find_program(SDOC_GZIP gzip)
if(SDOC_GZIP)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/package-doc/changelog.gz
                     COMMAND ${SDOC_GZIP} -9nfk ${PROJECT_BINARY_DIR}/package-doc/changelog
                     DEPENDS ${PROJECT_BINARY_DIR}/package-doc/changelog VERBATIM)
  add_custom_target(sdoc_package_changelog ALL
                    DEPENDS ${PROJECT_BINARY_DIR}/package-doc/changelog.gz)
  set(sdoc_package_docs ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
                        ${PROJECT_BINARY_DIR}/package-doc/changelog.gz)
  install(FILES ${sdoc_package_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tool)
  set(sdoc_package_components LIBRARY DEVELOPMENT)
  if(TARGET sdocfh)
    list(APPEND sdoc_package_components FH FHDEV)
  endif()
  foreach(component IN LISTS sdoc_package_components)
    string(TOLOWER ${component} c)
    install(FILES ${sdoc_package_docs}
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${component}_PACKAGE_NAME}
            COMPONENT ${c} EXCLUDE_FROM_ALL)
  endforeach()
endif()
include(CPack)
