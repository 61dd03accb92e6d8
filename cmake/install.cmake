# What `cmake --install` puts under the prefix, all of it relocatable (nothing installed
# names the prefix it was installed under), and the Debian package made of the same.
#
#   bin/sdoc                                       the tool
#   LIBDIR/libDocumentacion-Qorn.so.1.0.0, .so.1   the library and its soname link
#   LIBDIR/libDocumentacion-Qorn.so                the link that -lDocumentacion-Qorn finds
#   LIBDIR/sdoc/cobol/SDOCA01.so ...               the library under each routine's name
#   LIBDIR/pkgconfig/sdoc.pc                       pkg-config
#   LIBDIR/cmake/sdoc/                             find_package(sdoc) -> sdoc::sdoc
#   include/sdoc/sdoc.h                            the C interface (COBOL copybooks beside it)
#   share/man/man1/sdoc.1.gz                       sdoc(1)
#   share/doc/sdoc/                                README, the COBOL guide (COBOL.md), the GnuCOBOL example
include(CMakePackageConfigHelpers)

set(SDOC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/sdoc)

if(TARGET Documentacion-Qorn)
  install(TARGETS Documentacion-Qorn EXPORT sdoc-targets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(EXPORT sdoc-targets NAMESPACE sdoc:: FILE sdoc-targets.cmake
          DESTINATION ${SDOC_CMAKE_DIR})
  file(WRITE ${PROJECT_BINARY_DIR}/sdoc-config.cmake
       "# find_package(sdoc): the imported target sdoc::sdoc, the shared library with its header.\n"
       "include(\"\${CMAKE_CURRENT_LIST_DIR}/sdoc-targets.cmake\")\n"
       "set(sdoc_VERSION_STRING \"${PROJECT_VERSION}\")\n")
  # A library of major version 1 answers to callers built against any 1.x header.
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/sdoc-config-version.cmake
                                   VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/sdoc-config.cmake
                ${PROJECT_BINARY_DIR}/sdoc-config-version.cmake
          DESTINATION ${SDOC_CMAKE_DIR})

  # sdoc.pc finds the prefix from its own place (pkg-config's ${pcfiledir}), so a moved
  # prefix, or a package unpacked somewhere else, still works.
  set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  if(IS_ABSOLUTE "${pc_dir}")
    set(pc_prefix "${CMAKE_INSTALL_PREFIX}")
  else()
    file(RELATIVE_PATH pc_up "/root/${pc_dir}" "/root")
    string(REGEX REPLACE "/$" "" pc_up "${pc_up}")
    set(pc_prefix "\${pcfiledir}/${pc_up}")
  endif()
  foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
      set(pc_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
      set(pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
  endforeach()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/sdoc.pc.in ${PROJECT_BINARY_DIR}/sdoc.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/sdoc.pc DESTINATION ${pc_dir})
endif()

install(FILES ${PROJECT_SOURCE_DIR}/include/sdoc/sdoc.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/sdoc)

# COBOL callers: the copybooks go beside the header; the routine-name links (SDOCA01.so and
# the rest, each the library under a routine's name, for a CALL that libcob resolves by
# name along COB_LIBRARY_PATH) go in a folder of their own, so that the library folder
# holds no file named after a routine.
set(SDOC_COBOL_LINK_DIR ${CMAKE_INSTALL_LIBDIR}/sdoc/cobol)
if(TARGET Documentacion-Qorn AND NOT WIN32)
  # The routines are the SDOCnNN names of the export list; each link names the soname, so
  # that a later 1.x release is what the links load.
  file(STRINGS ${PROJECT_SOURCE_DIR}/platform/exports.map export_lines REGEX "SDOC[AR][0-9]")
  string(REGEX MATCHALL "SDOC[AR][0-9][0-9]" SDOC_ROUTINE_NAMES "${export_lines}")
  list(REMOVE_DUPLICATES SDOC_ROUTINE_NAMES)
  # and the cancel entry that COBOL programs call by name, beside them
  list(APPEND SDOC_ROUTINE_NAMES SDOCCANC)
  set(link_target ../../libDocumentacion-Qorn.so.${PROJECT_VERSION_MAJOR})
  if(IS_ABSOLUTE "${SDOC_COBOL_LINK_DIR}")
    set(link_dir "\$ENV{DESTDIR}${SDOC_COBOL_LINK_DIR}")
  else()
    set(link_dir "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${SDOC_COBOL_LINK_DIR}")
  endif()
  install(CODE "
    set(routines \"${SDOC_ROUTINE_NAMES}\")
    file(MAKE_DIRECTORY \"${link_dir}\")
    foreach(routine IN LISTS routines)
      set(link \"${link_dir}/\${routine}.so\")
      message(STATUS \"Installing: \${link} -> ${link_target}\")
      file(REMOVE \"\${link}\")
      file(CREATE_LINK ${link_target} \"\${link}\" SYMBOLIC)
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${link}\")
    endforeach()")
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/cobol/copy)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/cobol/copy/
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/sdoc)
endif()

if(TARGET sdoc)
  install(TARGETS sdoc RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# sdoc(1), with the version filled in, compressed as Debian keeps manual pages.
configure_file(${PROJECT_SOURCE_DIR}/tools/sdoc/sdoc.1.in ${PROJECT_BINARY_DIR}/man/sdoc.1 @ONLY)
find_program(SDOC_GZIP gzip)
if(SDOC_GZIP)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/sdoc.1.gz
                     COMMAND ${SDOC_GZIP} -9nfk ${PROJECT_BINARY_DIR}/man/sdoc.1
                     DEPENDS ${PROJECT_BINARY_DIR}/man/sdoc.1 VERBATIM)
  add_custom_target(sdoc_man_page ALL DEPENDS ${PROJECT_BINARY_DIR}/man/sdoc.1.gz)
  install(FILES ${PROJECT_BINARY_DIR}/man/sdoc.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES ${PROJECT_BINARY_DIR}/man/sdoc.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The COBOL programmer's guide (the copybooks it tells of are beside the header).
install(FILES ${PROJECT_SOURCE_DIR}/cobol/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
        RENAME COBOL.md)
install(FILES ${PROJECT_SOURCE_DIR}/examples/README.md ${PROJECT_SOURCE_DIR}/examples/sdoc_demo.cob
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
