# This file will be configured to contain variables for CPack. These variables
# should be set in the CMake list file of the project before CPack module is
# included. The list of available CPACK_xxx variables and their associated
# documentation may be obtained using
#  cpack --help-variable-list
#
# Some variables are common to all generators (e.g. CPACK_PACKAGE_NAME)
# and some are specific to a generator
# (e.g. CPACK_NSIS_EXTRA_INSTALL_COMMANDS). The generator specific variables
# usually begin with CPACK_<GENNAME>_xxxx.


set(CPACK_BUILD_SOURCE_DIRS "/tmp/h31/exp;/tmp/h31/exp/bb")
set(CPACK_CMAKE_GENERATOR "Ninja")
set(CPACK_COMPONENTS_ALL "library;development;tool;fh;fhdev")
set(CPACK_COMPONENTS_ALL_SET_BY_USER "TRUE")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "documentation module of the suite: development files
The C header sdoc/sdoc.h of libDocumentacion-Qorn, the link that
-lDocumentacion-Qorn finds, its pkg-config file (sdoc) and CMake package
(find_package(sdoc), sdoc::sdoc), and the COBOL copybooks of every routine's
arguments, for programs that call the documentation module.")
set(CPACK_COMPONENT_FHDEV_DESCRIPTION "documentation module of the suite: GnuCOBOL file handler, development files
The link that -lsdocfh finds, the pkg-config file (sdocfh) and the CMake
package (find_package(sdocfh), sdoc::sdocfh) of the GnuCOBOL file handler,
for cobc -fcallfh=SDOCFH.")
set(CPACK_COMPONENT_FH_DESCRIPTION "documentation module of the suite: GnuCOBOL file handler
The GnuCOBOL external file handler libsdocfh (entry SDOCFH): a program built
with cobc -fcallfh=SDOCFH keeps its indexed files in the documentation
module's record manager (SQLite files or a PostgreSQL server), with record
locks between processes and machines, many writers on one file and units of
work across files; its other files stay GnuCOBOL's.")
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION "documentation module of the suite: the shared library
The shared library libDocumentacion-Qorn, whose 24 routines SDOCA01..SDOCA23
and SDOCR01 the suite's programs (GnuCOBOL among them) call by name, with its
record manager on SQLite (or a PostgreSQL server) and its built-in suite
routines; and the library under each routine's name, where a GnuCOBOL CALL
resolved at run time finds it (COB_LIBRARY_PATH).")
set(CPACK_COMPONENT_TOOL_DESCRIPTION "documentation module of the suite: the command-line tool
The tool sdoc makes requests of the documentation module's routines as the
suite's programs make them, reads their data files, audit trail and error log,
keeps the catalogue, and backs up, verifies, rebuilds and copies a data root.
The module is built into it. With the documentation of the module (the COBOL
guide, the record manager and its PostgreSQL roots) and the examples.")
set(CPACK_COMPONENT_UNSPECIFIED_HIDDEN "TRUE")
set(CPACK_COMPONENT_UNSPECIFIED_REQUIRED "TRUE")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libdocumentacion-qorn1 (= 1.0.0)")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME "libdocumentacion-qorn-dev")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_RECOMMENDS "sdoc (= 1.0.0)")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION "libdevel")
set(CPACK_DEBIAN_FHDEV_PACKAGE_DEPENDS "libsdocfh1 (= 1.0.0)")
set(CPACK_DEBIAN_FHDEV_PACKAGE_NAME "libsdocfh-dev")
set(CPACK_DEBIAN_FHDEV_PACKAGE_SECTION "libdevel")
set(CPACK_DEBIAN_FH_PACKAGE_CONTROL_EXTRA "/tmp/h31/exp/bb/package-control/triggers")
set(CPACK_DEBIAN_FH_PACKAGE_DEPENDS "libdocumentacion-qorn1 (= 1.0.0)")
set(CPACK_DEBIAN_FH_PACKAGE_NAME "libsdocfh1")
set(CPACK_DEBIAN_FH_PACKAGE_SECTION "libs")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA "/tmp/h31/exp/bb/package-control/triggers")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME "libdocumentacion-qorn1")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION "libs")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION "ON")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS "ON")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "sdoc maintainers <sdoc-maintainers@users.noreply.github.com>")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS "ON")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "/tmp/h31/exp/bb/platform")
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME "sdoc")
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION "utils")
set(CPACK_DEB_COMPONENT_INSTALL "ON")
set(CPACK_DEFAULT_PACKAGE_DESCRIPTION_FILE "/usr/share/cmake-3.25/Templates/CPack.GenericDescription.txt")
set(CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY "sdoc built using CMake")
set(CPACK_GENERATOR "DEB")
set(CPACK_INSTALL_CMAKE_PROJECTS "/tmp/h31/exp/bb;sdoc;ALL;/")
set(CPACK_INSTALL_PREFIX "/usr/local")
set(CPACK_MODULE_PATH "")
set(CPACK_NSIS_DISPLAY_NAME "sdoc 1.0.0")
set(CPACK_NSIS_INSTALLER_ICON_CODE "")
set(CPACK_NSIS_INSTALLER_MUI_ICON_CODE "")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES")
set(CPACK_NSIS_PACKAGE_NAME "sdoc 1.0.0")
set(CPACK_NSIS_UNINSTALL_NAME "Uninstall")
set(CPACK_OBJCOPY_EXECUTABLE "/usr/bin/objcopy")
set(CPACK_OBJDUMP_EXECUTABLE "/usr/bin/objdump")
set(CPACK_OUTPUT_CONFIG_FILE "/tmp/h31/exp/bb/CPackConfig.cmake")
set(CPACK_PACKAGE_CONTACT "")
set(CPACK_PACKAGE_DEFAULT_LOCATION "/")
set(CPACK_PACKAGE_DESCRIPTION_FILE "/usr/share/cmake-3.25/Templates/CPack.GenericDescription.txt")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sdoc built using CMake")
set(CPACK_PACKAGE_DIRECTORY "/tmp/h31/exp/bb/package")
set(CPACK_PACKAGE_FILE_NAME "sdoc-1.0.0-Linux")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "sdoc 1.0.0")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "sdoc 1.0.0")
set(CPACK_PACKAGE_NAME "sdoc")
set(CPACK_PACKAGE_RELOCATABLE "true")
set(CPACK_PACKAGE_VENDOR "sdoc")
set(CPACK_PACKAGE_VERSION "1.0.0")
set(CPACK_PACKAGE_VERSION_MAJOR "1")
set(CPACK_PACKAGE_VERSION_MINOR "0")
set(CPACK_PACKAGE_VERSION_PATCH "0")
set(CPACK_READELF_EXECUTABLE "/usr/bin/readelf")
set(CPACK_RESOURCE_FILE_LICENSE "/usr/share/cmake-3.25/Templates/CPack.GenericLicense.txt")
set(CPACK_RESOURCE_FILE_README "/usr/share/cmake-3.25/Templates/CPack.GenericDescription.txt")
set(CPACK_RESOURCE_FILE_WELCOME "/usr/share/cmake-3.25/Templates/CPack.GenericWelcome.txt")
set(CPACK_SET_DESTDIR "OFF")
set(CPACK_SOURCE_GENERATOR "TBZ2;TGZ;TXZ;TZ")
set(CPACK_SOURCE_OUTPUT_CONFIG_FILE "/tmp/h31/exp/bb/CPackSourceConfig.cmake")
set(CPACK_SOURCE_RPM "OFF")
set(CPACK_SOURCE_TBZ2 "ON")
set(CPACK_SOURCE_TGZ "ON")
set(CPACK_SOURCE_TXZ "ON")
set(CPACK_SOURCE_TZ "ON")
set(CPACK_SOURCE_ZIP "OFF")
set(CPACK_STRIP_FILES "ON")
set(CPACK_SYSTEM_NAME "Linux")
set(CPACK_THREADS "1")
set(CPACK_TOPLEVEL_TAG "Linux")
set(CPACK_WIX_SIZEOF_VOID_P "8")

if(NOT CPACK_PROPERTIES_FILE)
  set(CPACK_PROPERTIES_FILE "/tmp/h31/exp/bb/CPackProperties.cmake")
endif()

if(EXISTS ${CPACK_PROPERTIES_FILE})
  include(${CPACK_PROPERTIES_FILE})
endif()
