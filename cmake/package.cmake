# The Debian package (cpack -G DEB in a build folder configured with the prefix /usr;
# `./run package` does both). One package holds the library, the tool, the header and the
# files for building against the library, and the manual and README.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sdoc)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "sdoc")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "documentation module of the suite: libDocumentacion-Qorn and the sdoc tool")
# Lines of the extended description stay under 80 characters, as dpkg shows them.
set(CPACK_PACKAGE_DESCRIPTION
    "The shared library libDocumentacion-Qorn, whose 24 routines SDOCA01..SDOCA23
and SDOCR01 the suite's programs (GnuCOBOL among them) call by name, with its
record manager on SQLite and its built-in suite routines; its C header,
pkg-config file and CMake package; the library under each routine's name for
GnuCOBOL callers; and the command-line tool sdoc, which makes requests of the
routines and reads their data files, audit trail and catalogue.")
set(SDOC_PACKAGE_MAINTAINER "sdoc maintainers <sdoc@localhost>"
    CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SDOC_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The dependencies are what dpkg-shlibdeps reads off the installed library and tool
# (libc6, libgcc-s1, libsqlite3-0, libstdc++6, each with its least version), and the
# package's own shlibs file tells later packages what libDocumentacion-Qorn.so.1 needs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The loader's cache learns of the library through dpkg's ldconfig trigger.
file(WRITE ${PROJECT_BINARY_DIR}/package-control/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/package-control/triggers)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
include(CPack)
