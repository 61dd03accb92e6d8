# Install script for directory: /tmp/h31/exp

# Set the install prefix
if(NOT DEFINED CMAKE_INSTALL_PREFIX)
  set(CMAKE_INSTALL_PREFIX "/usr/local")
endif()
string(REGEX REPLACE "/$" "" CMAKE_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")

# Set the install configuration name.
if(NOT DEFINED CMAKE_INSTALL_CONFIG_NAME)
  if(BUILD_TYPE)
    string(REGEX REPLACE "^[^A-Za-z0-9_]+" ""
           CMAKE_INSTALL_CONFIG_NAME "${BUILD_TYPE}")
  else()
    set(CMAKE_INSTALL_CONFIG_NAME "Release")
  endif()
  message(STATUS "Install configuration: \"${CMAKE_INSTALL_CONFIG_NAME}\"")
endif()

# Set the component getting installed.
if(NOT CMAKE_INSTALL_COMPONENT)
  if(COMPONENT)
    message(STATUS "Install component: \"${COMPONENT}\"")
    set(CMAKE_INSTALL_COMPONENT "${COMPONENT}")
  else()
    set(CMAKE_INSTALL_COMPONENT)
  endif()
endif()

# Install shared libraries without execute permission?
if(NOT DEFINED CMAKE_INSTALL_SO_NO_EXE)
  set(CMAKE_INSTALL_SO_NO_EXE "1")
endif()

# Is this installation the result of a crosscompile?
if(NOT DEFINED CMAKE_CROSSCOMPILING)
  set(CMAKE_CROSSCOMPILING "FALSE")
endif()

# Set default install directory permissions.
if(NOT DEFINED CMAKE_OBJDUMP)
  set(CMAKE_OBJDUMP "/usr/bin/objdump")
endif()

if(NOT CMAKE_INSTALL_LOCAL_ONLY)
  # Include the install script for the subdirectory.
  include("/tmp/h31/exp/bb/src/interface/cmake_install.cmake")
endif()

if(NOT CMAKE_INSTALL_LOCAL_ONLY)
  # Include the install script for the subdirectory.
  include("/tmp/h31/exp/bb/src/outside/cmake_install.cmake")
endif()

if(NOT CMAKE_INSTALL_LOCAL_ONLY)
  # Include the install script for the subdirectory.
  include("/tmp/h31/exp/bb/src/create/cmake_install.cmake")
endif()

if(NOT CMAKE_INSTALL_LOCAL_ONLY)
  # Include the install script for the subdirectory.
  include("/tmp/h31/exp/bb/src/access/cmake_install.cmake")
endif()

if(NOT CMAKE_INSTALL_LOCAL_ONLY)
  # Include the install script for the subdirectory.
  include("/tmp/h31/exp/bb/src/entry/cmake_install.cmake")
endif()

if(NOT CMAKE_INSTALL_LOCAL_ONLY)
  # Include the install script for the subdirectory.
  include("/tmp/h31/exp/bb/platform/base/cmake_install.cmake")
endif()

if(NOT CMAKE_INSTALL_LOCAL_ONLY)
  # Include the install script for the subdirectory.
  include("/tmp/h31/exp/bb/platform/host/cmake_install.cmake")
endif()

if(NOT CMAKE_INSTALL_LOCAL_ONLY)
  # Include the install script for the subdirectory.
  include("/tmp/h31/exp/bb/platform/root/cmake_install.cmake")
endif()

if(NOT CMAKE_INSTALL_LOCAL_ONLY)
  # Include the install script for the subdirectory.
  include("/tmp/h31/exp/bb/platform/recman/cmake_install.cmake")
endif()

if(NOT CMAKE_INSTALL_LOCAL_ONLY)
  # Include the install script for the subdirectory.
  include("/tmp/h31/exp/bb/platform/suite/cmake_install.cmake")
endif()

if(NOT CMAKE_INSTALL_LOCAL_ONLY)
  # Include the install script for the subdirectory.
  include("/tmp/h31/exp/bb/platform/cmake_install.cmake")
endif()

if(NOT CMAKE_INSTALL_LOCAL_ONLY)
  # Include the install script for the subdirectory.
  include("/tmp/h31/exp/bb/tools/sdoc/cmake_install.cmake")
endif()

if(NOT CMAKE_INSTALL_LOCAL_ONLY)
  # Include the install script for the subdirectory.
  include("/tmp/h31/exp/bb/bench/cmake_install.cmake")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "library" OR NOT CMAKE_INSTALL_COMPONENT)
  foreach(file
      "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/libDocumentacion-Qorn.so.1.0.0"
      "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/libDocumentacion-Qorn.so.1"
      )
    if(EXISTS "${file}" AND
       NOT IS_SYMLINK "${file}")
      file(RPATH_CHECK
           FILE "${file}"
           RPATH "")
    endif()
  endforeach()
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib" TYPE SHARED_LIBRARY FILES
    "/tmp/h31/exp/bb/platform/libDocumentacion-Qorn.so.1.0.0"
    "/tmp/h31/exp/bb/platform/libDocumentacion-Qorn.so.1"
    )
  foreach(file
      "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/libDocumentacion-Qorn.so.1.0.0"
      "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/libDocumentacion-Qorn.so.1"
      )
    if(EXISTS "${file}" AND
       NOT IS_SYMLINK "${file}")
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND "/usr/bin/strip" "${file}")
      endif()
    endif()
  endforeach()
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "development" OR NOT CMAKE_INSTALL_COMPONENT)
  if(EXISTS "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/libDocumentacion-Qorn.so" AND
     NOT IS_SYMLINK "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/libDocumentacion-Qorn.so")
    file(RPATH_CHECK
         FILE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/libDocumentacion-Qorn.so"
         RPATH "")
  endif()
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib" TYPE SHARED_LIBRARY FILES "/tmp/h31/exp/bb/platform/libDocumentacion-Qorn.so")
  if(EXISTS "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/libDocumentacion-Qorn.so" AND
     NOT IS_SYMLINK "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/libDocumentacion-Qorn.so")
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND "/usr/bin/strip" "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/libDocumentacion-Qorn.so")
    endif()
  endif()
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "development" OR NOT CMAKE_INSTALL_COMPONENT)
  if(EXISTS "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/cmake/sdoc/sdoc-targets.cmake")
    file(DIFFERENT _cmake_export_file_changed FILES
         "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/cmake/sdoc/sdoc-targets.cmake"
         "/tmp/h31/exp/bb/CMakeFiles/Export/24911394f0ebb216b94325a26438c471/sdoc-targets.cmake")
    if(_cmake_export_file_changed)
      file(GLOB _cmake_old_config_files "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/cmake/sdoc/sdoc-targets-*.cmake")
      if(_cmake_old_config_files)
        string(REPLACE ";" ", " _cmake_old_config_files_text "${_cmake_old_config_files}")
        message(STATUS "Old export file \"$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/cmake/sdoc/sdoc-targets.cmake\" will be replaced.  Removing files [${_cmake_old_config_files_text}].")
        unset(_cmake_old_config_files_text)
        file(REMOVE ${_cmake_old_config_files})
      endif()
      unset(_cmake_old_config_files)
    endif()
    unset(_cmake_export_file_changed)
  endif()
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/cmake/sdoc" TYPE FILE FILES "/tmp/h31/exp/bb/CMakeFiles/Export/24911394f0ebb216b94325a26438c471/sdoc-targets.cmake")
  if(CMAKE_INSTALL_CONFIG_NAME MATCHES "^([Rr][Ee][Ll][Ee][Aa][Ss][Ee])$")
    file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/cmake/sdoc" TYPE FILE FILES "/tmp/h31/exp/bb/CMakeFiles/Export/24911394f0ebb216b94325a26438c471/sdoc-targets-release.cmake")
  endif()
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "development" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/cmake/sdoc" TYPE FILE FILES
    "/tmp/h31/exp/bb/sdoc-config.cmake"
    "/tmp/h31/exp/bb/sdoc-config-version.cmake"
    )
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "development" OR NOT CMAKE_INSTALL_COMPONENT)
  
    set(sdoc_pc_template [[/tmp/h31/exp/cmake/sdoc.pc.in]])
    set(sdoc_pc_name sdoc.pc)
    set(sdoc_pc_dir [[lib/pkgconfig]])
    set(pc_LIBDIR [[${prefix}/lib]])
    set(pc_INCLUDEDIR [[${prefix}/include]])
    set(PROJECT_VERSION [[1.0.0]])
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "development" OR NOT CMAKE_INSTALL_COMPONENT)
  include("/tmp/h31/exp/cmake/install_pc.cmake")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "fh" OR NOT CMAKE_INSTALL_COMPONENT)
  foreach(file
      "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/libsdocfh.so.1.0.0"
      "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/libsdocfh.so.1"
      )
    if(EXISTS "${file}" AND
       NOT IS_SYMLINK "${file}")
      file(RPATH_CHECK
           FILE "${file}"
           RPATH "")
    endif()
  endforeach()
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib" TYPE SHARED_LIBRARY FILES
    "/tmp/h31/exp/bb/platform/cobol/fh/libsdocfh.so.1.0.0"
    "/tmp/h31/exp/bb/platform/cobol/fh/libsdocfh.so.1"
    )
  foreach(file
      "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/libsdocfh.so.1.0.0"
      "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/libsdocfh.so.1"
      )
    if(EXISTS "${file}" AND
       NOT IS_SYMLINK "${file}")
      file(RPATH_CHANGE
           FILE "${file}"
           OLD_RPATH "/tmp/h31/exp/bb/platform:"
           NEW_RPATH "")
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND "/usr/bin/strip" "${file}")
      endif()
    endif()
  endforeach()
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "fhdev" OR NOT CMAKE_INSTALL_COMPONENT)
  if(EXISTS "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/libsdocfh.so" AND
     NOT IS_SYMLINK "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/libsdocfh.so")
    file(RPATH_CHECK
         FILE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/libsdocfh.so"
         RPATH "")
  endif()
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib" TYPE SHARED_LIBRARY FILES "/tmp/h31/exp/bb/platform/cobol/fh/libsdocfh.so")
  if(EXISTS "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/libsdocfh.so" AND
     NOT IS_SYMLINK "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/libsdocfh.so")
    file(RPATH_CHANGE
         FILE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/libsdocfh.so"
         OLD_RPATH "/tmp/h31/exp/bb/platform:"
         NEW_RPATH "")
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND "/usr/bin/strip" "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/libsdocfh.so")
    endif()
  endif()
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "fhdev" OR NOT CMAKE_INSTALL_COMPONENT)
  if(EXISTS "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/cmake/sdocfh/sdocfh-targets.cmake")
    file(DIFFERENT _cmake_export_file_changed FILES
         "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/cmake/sdocfh/sdocfh-targets.cmake"
         "/tmp/h31/exp/bb/CMakeFiles/Export/6ae576891c975bcfc0384ddcb9bd4b6a/sdocfh-targets.cmake")
    if(_cmake_export_file_changed)
      file(GLOB _cmake_old_config_files "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/cmake/sdocfh/sdocfh-targets-*.cmake")
      if(_cmake_old_config_files)
        string(REPLACE ";" ", " _cmake_old_config_files_text "${_cmake_old_config_files}")
        message(STATUS "Old export file \"$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/cmake/sdocfh/sdocfh-targets.cmake\" will be replaced.  Removing files [${_cmake_old_config_files_text}].")
        unset(_cmake_old_config_files_text)
        file(REMOVE ${_cmake_old_config_files})
      endif()
      unset(_cmake_old_config_files)
    endif()
    unset(_cmake_export_file_changed)
  endif()
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/cmake/sdocfh" TYPE FILE FILES "/tmp/h31/exp/bb/CMakeFiles/Export/6ae576891c975bcfc0384ddcb9bd4b6a/sdocfh-targets.cmake")
  if(CMAKE_INSTALL_CONFIG_NAME MATCHES "^([Rr][Ee][Ll][Ee][Aa][Ss][Ee])$")
    file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/cmake/sdocfh" TYPE FILE FILES "/tmp/h31/exp/bb/CMakeFiles/Export/6ae576891c975bcfc0384ddcb9bd4b6a/sdocfh-targets-release.cmake")
  endif()
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "fhdev" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/cmake/sdocfh" TYPE FILE FILES
    "/tmp/h31/exp/bb/sdocfh-config.cmake"
    "/tmp/h31/exp/bb/sdocfh-config-version.cmake"
    )
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "fhdev" OR NOT CMAKE_INSTALL_COMPONENT)
  
    set(sdoc_pc_template [[/tmp/h31/exp/cmake/sdocfh.pc.in]])
    set(sdoc_pc_name sdocfh.pc)
    set(sdoc_pc_dir [[lib/pkgconfig]])
    set(pc_LIBDIR [[${prefix}/lib]])
    set(pc_INCLUDEDIR [[${prefix}/include]])
    set(PROJECT_VERSION [[1.0.0]])
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "fhdev" OR NOT CMAKE_INSTALL_COMPONENT)
  include("/tmp/h31/exp/cmake/install_pc.cmake")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "development" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/include/sdoc" TYPE FILE FILES "/tmp/h31/exp/include/sdoc/sdoc.h")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "library" OR NOT CMAKE_INSTALL_COMPONENT)
  
    set(routines "SDOCA01;SDOCA02;SDOCA03;SDOCA04;SDOCA05;SDOCA06;SDOCA07;SDOCA08;SDOCA09;SDOCA10;SDOCA11;SDOCA12;SDOCA13;SDOCA14;SDOCA15;SDOCA16;SDOCA17;SDOCA18;SDOCA19;SDOCA20;SDOCA21;SDOCA22;SDOCA23;SDOCR01;SDOCCANC")
    file(MAKE_DIRECTORY "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/sdoc/cobol")
    foreach(routine IN LISTS routines)
      set(link "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/sdoc/cobol/${routine}.so")
      message(STATUS "Installing: ${link} -> ../../libDocumentacion-Qorn.so.1")
      file(REMOVE "${link}")
      file(CREATE_LINK ../../libDocumentacion-Qorn.so.1 "${link}" SYMBOLIC)
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${link}")
    endforeach()
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "development" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/include/sdoc" TYPE DIRECTORY FILES "/tmp/h31/exp/cobol/copy/")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "tool" OR NOT CMAKE_INSTALL_COMPONENT)
  if(EXISTS "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/sdoc" AND
     NOT IS_SYMLINK "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/sdoc")
    file(RPATH_CHECK
         FILE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/sdoc"
         RPATH "")
  endif()
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/bin" TYPE EXECUTABLE FILES "/tmp/h31/exp/bb/tools/sdoc/sdoc")
  if(EXISTS "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/sdoc" AND
     NOT IS_SYMLINK "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/sdoc")
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND "/usr/bin/strip" "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/sdoc")
    endif()
  endif()
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "tool" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/man/man1" TYPE FILE FILES "/tmp/h31/exp/bb/man/sdoc.1.gz")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "tool" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/doc/sdoc/screenshots" TYPE FILE FILES "/tmp/h31/exp/tools/sdoc/console/screenshots/activity.png")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "tool" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/doc/sdoc/screenshots" TYPE FILE FILES "/tmp/h31/exp/tools/sdoc/console/screenshots/errors.png")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "tool" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/doc/sdoc/screenshots" TYPE FILE FILES "/tmp/h31/exp/tools/sdoc/console/screenshots/files.png")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "tool" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/doc/sdoc/screenshots" TYPE FILE FILES "/tmp/h31/exp/tools/sdoc/console/screenshots/live.png")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "tool" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/doc/sdoc" TYPE FILE FILES "/tmp/h31/exp/bb/doc/README.md")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "tool" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/doc/sdoc" TYPE FILE FILES "/tmp/h31/exp/bb/doc/COBOL.md")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "tool" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/doc/sdoc/examples" TYPE FILE FILES "/tmp/h31/exp/bb/doc/examples/README.md")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "tool" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/doc/sdoc" TYPE FILE FILES "/tmp/h31/exp/bb/doc/PLATFORM.md")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "tool" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/doc/sdoc" TYPE FILE FILES "/tmp/h31/exp/bb/doc/RECORD-MANAGER.md")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "tool" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/doc/sdoc" TYPE FILE FILES "/tmp/h31/exp/bb/doc/RECORD-MANAGER-SQLITE.md")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "tool" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/doc/sdoc" TYPE FILE FILES "/tmp/h31/exp/bb/doc/RECORD-MANAGER-POSTGRESQL.md")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "tool" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/doc/sdoc" TYPE FILE FILES "/tmp/h31/exp/bb/doc/SUITE-ROUTINES.md")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "tool" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/doc/sdoc" TYPE FILE FILES "/tmp/h31/exp/bb/doc/COBOL-FILE-HANDLER.md")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "tool" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/doc/sdoc/examples/cobol" TYPE FILE FILES "/tmp/h31/exp/examples/cobol/EXTENDED.cob")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "tool" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/doc/sdoc/examples/cobol" TYPE FILE FILES "/tmp/h31/exp/examples/cobol/MOVEDOC.cob")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "tool" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/doc/sdoc/examples/cobol" TYPE FILE FILES "/tmp/h31/exp/examples/cobol/ORDERS.cob")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "tool" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/doc/sdoc/examples/cobol" TYPE FILE FILES "/tmp/h31/exp/examples/cobol/STANDARD.cob")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "tool" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/doc/sdoc/examples/cobol/shop" TYPE FILE FILES "/tmp/h31/exp/examples/cobol/shop/AUDFILE.cob")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "tool" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/doc/sdoc/examples/cobol/shop" TYPE FILE FILES "/tmp/h31/exp/examples/cobol/shop/CATCHECK.cob")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "tool" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/doc/sdoc/examples/cobol/shop" TYPE FILE FILES "/tmp/h31/exp/examples/cobol/shop/CATEXIT.cob")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "tool" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/doc/sdoc/examples/cobol/shop" TYPE FILE FILES "/tmp/h31/exp/examples/cobol/shop/CATFAIL.cob")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "tool" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/doc/sdoc/examples/cobol/shop" TYPE FILE FILES "/tmp/h31/exp/examples/cobol/shop/CATFILE.cob")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "tool" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/doc/sdoc/examples/cobol/shop" TYPE FILE FILES "/tmp/h31/exp/examples/cobol/shop/FERRMSG.cob")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "tool" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/doc/sdoc/examples/cobol/shop" TYPE FILE FILES "/tmp/h31/exp/examples/cobol/shop/SHOPRUN.cob")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "tool" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/doc/sdoc/examples" TYPE FILE FILES "/tmp/h31/exp/examples/sdoc_demo.cob")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "tool" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/doc/sdoc" TYPE FILE FILES
    "/tmp/h31/exp/cmake/debian/copyright"
    "/tmp/h31/exp/bb/package-doc/changelog.gz"
    )
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "library")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/doc/libdocumentacion-qorn1" TYPE FILE FILES
    "/tmp/h31/exp/cmake/debian/copyright"
    "/tmp/h31/exp/bb/package-doc/changelog.gz"
    )
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "development")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/doc/libdocumentacion-qorn-dev" TYPE FILE FILES
    "/tmp/h31/exp/cmake/debian/copyright"
    "/tmp/h31/exp/bb/package-doc/changelog.gz"
    )
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "fh")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/doc/libsdocfh1" TYPE FILE FILES
    "/tmp/h31/exp/cmake/debian/copyright"
    "/tmp/h31/exp/bb/package-doc/changelog.gz"
    )
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "fhdev")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/doc/libsdocfh-dev" TYPE FILE FILES
    "/tmp/h31/exp/cmake/debian/copyright"
    "/tmp/h31/exp/bb/package-doc/changelog.gz"
    )
endif()

if(CMAKE_INSTALL_COMPONENT)
  set(CMAKE_INSTALL_MANIFEST "install_manifest_${CMAKE_INSTALL_COMPONENT}.txt")
else()
  set(CMAKE_INSTALL_MANIFEST "install_manifest.txt")
endif()

string(REPLACE ";" "\n" CMAKE_INSTALL_MANIFEST_CONTENT
       "${CMAKE_INSTALL_MANIFEST_FILES}")
file(WRITE "/tmp/h31/exp/bb/${CMAKE_INSTALL_MANIFEST}"
     "${CMAKE_INSTALL_MANIFEST_CONTENT}")
