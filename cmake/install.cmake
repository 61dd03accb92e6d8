# What `cmake --install` puts under the prefix, and the Debian packages made of the same, one
# per install component:
#
#   library      LIBDIR/libDocumentacion-Qorn.so.1.0.0, .so.1   the library and its soname link
#                LIBDIR/sdoc/cobol/SDOCA01.so ...               the library under each routine's name
#   development  LIBDIR/libDocumentacion-Qorn.so                the link that -lDocumentacion-Qorn finds
#                LIBDIR/pkgconfig/sdoc.pc                       pkg-config
#                LIBDIR/cmake/sdoc/                             find_package(sdoc) -> sdoc::sdoc
#                include/sdoc/sdoc.h, *.cpy                     the C interface, the COBOL copybooks
#   fh, fhdev    the COBOL file handler (below)
#   tool         bin/sdoc                                       the tool
#                share/man/man1/sdoc.1.gz                       sdoc(1)
#                share/doc/sdoc/                                the documentation and the examples
#                                                               (cmake/docs.cmake)
#
# Only sdoc.pc names the prefix (see there); everything else finds its neighbours from its
# own place, so a prefix moved elsewhere still works.
include(CMakePackageConfigHelpers)

set(SDOC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/sdoc)

if(TARGET Documentacion-Qorn)
  install(TARGETS Documentacion-Qorn EXPORT sdoc-targets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
                  NAMELINK_COMPONENT development
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library)
  install(EXPORT sdoc-targets NAMESPACE sdoc:: FILE sdoc-targets.cmake
          DESTINATION ${SDOC_CMAKE_DIR} COMPONENT development)
  file(WRITE ${PROJECT_BINARY_DIR}/sdoc-config.cmake
       "# find_package(sdoc): the imported target sdoc::sdoc, the shared library with its header.\n"
       "include(\"\${CMAKE_CURRENT_LIST_DIR}/sdoc-targets.cmake\")\n"
       "set(sdoc_VERSION_STRING \"${PROJECT_VERSION}\")\n")
  # A library of major version 1 answers to callers built against any 1.x header.
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/sdoc-config-version.cmake
                                   VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/sdoc-config.cmake
                ${PROJECT_BINARY_DIR}/sdoc-config-version.cmake
          DESTINATION ${SDOC_CMAKE_DIR} COMPONENT development)

  # sdoc.pc names the prefix it is installed under, so that the paths pkg-config gives read
  # plainly (-I/usr/include, no lib/pkgconfig/../..); every other path in it is ${prefix}'s,
  # so that a prefix moved since is one --define-variable=prefix=NEW away. Written when it is
  # installed: `cmake --install --prefix P` and the package's /usr are known only then.
  set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
      set(pc_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
      set(pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
  endforeach()
  install(CODE "
    set(sdoc_pc_template [[${CMAKE_CURRENT_LIST_DIR}/sdoc.pc.in]])
    set(sdoc_pc_name sdoc.pc)
    set(sdoc_pc_dir [[${pc_dir}]])
    set(pc_LIBDIR [[${pc_LIBDIR}]])
    set(pc_INCLUDEDIR [[${pc_INCLUDEDIR}]])
    set(PROJECT_VERSION [[${PROJECT_VERSION}]])" COMPONENT development)
  install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install_pc.cmake COMPONENT development)
endif()

# The COBOL file handler (platform/cobol/fh), in packages of its own since it needs libcob:
#   fh       LIBDIR/libsdocfh.so.1.0.0, .so.1
#   fhdev    LIBDIR/libsdocfh.so, LIBDIR/pkgconfig/sdocfh.pc, LIBDIR/cmake/sdocfh/
if(TARGET sdocfh)
  set(SDOCFH_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/sdocfh)
  install(TARGETS sdocfh EXPORT sdocfh-targets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT fh NAMELINK_COMPONENT fhdev)
  install(EXPORT sdocfh-targets NAMESPACE sdoc:: FILE sdocfh-targets.cmake
          DESTINATION ${SDOCFH_CMAKE_DIR} COMPONENT fhdev)
  file(WRITE ${PROJECT_BINARY_DIR}/sdocfh-config.cmake
       "# find_package(sdocfh): the imported target sdoc::sdocfh, the GnuCOBOL file handler\n"
       "# (link it into a program built with cobc -fcallfh=SDOCFH).\n"
       "include(\"\${CMAKE_CURRENT_LIST_DIR}/sdocfh-targets.cmake\")\n"
       "set(sdocfh_VERSION_STRING \"${PROJECT_VERSION}\")\n")
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/sdocfh-config-version.cmake
                                   VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/sdocfh-config.cmake
                ${PROJECT_BINARY_DIR}/sdocfh-config-version.cmake
          DESTINATION ${SDOCFH_CMAKE_DIR} COMPONENT fhdev)
  install(CODE "
    set(sdoc_pc_template [[${CMAKE_CURRENT_LIST_DIR}/sdocfh.pc.in]])
    set(sdoc_pc_name sdocfh.pc)
    set(sdoc_pc_dir [[${pc_dir}]])
    set(pc_LIBDIR [[${pc_LIBDIR}]])
    set(pc_INCLUDEDIR [[${pc_INCLUDEDIR}]])
    set(PROJECT_VERSION [[${PROJECT_VERSION}]])" COMPONENT fhdev)
  install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install_pc.cmake COMPONENT fhdev)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/include/sdoc/sdoc.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/sdoc COMPONENT development)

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
    endforeach()" COMPONENT library)
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/cobol/copy)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/cobol/copy/
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/sdoc COMPONENT development)
endif()

if(TARGET sdoc)
  install(TARGETS sdoc RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
endif()

# sdoc(1), with the version filled in, compressed as Debian keeps manual pages.
configure_file(${PROJECT_SOURCE_DIR}/tools/sdoc/sdoc.1.in ${PROJECT_BINARY_DIR}/man/sdoc.1 @ONLY)
find_program(SDOC_GZIP gzip)
if(SDOC_GZIP)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/sdoc.1.gz
                     COMMAND ${SDOC_GZIP} -9nfk ${PROJECT_BINARY_DIR}/man/sdoc.1
                     DEPENDS ${PROJECT_BINARY_DIR}/man/sdoc.1 VERBATIM)
  add_custom_target(sdoc_man_page ALL DEPENDS ${PROJECT_BINARY_DIR}/man/sdoc.1.gz)
  install(FILES ${PROJECT_BINARY_DIR}/man/sdoc.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT tool)
else()
  install(FILES ${PROJECT_BINARY_DIR}/man/sdoc.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT tool)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/docs.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
