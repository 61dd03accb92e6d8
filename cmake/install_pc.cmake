# Run by `cmake --install` (and cpack): writes sdoc.pc (or sdoc_pc_name) with the prefix of
# this install. Set before it (install.cmake): sdoc_pc_template, sdoc_pc_dir (relative to the
# prefix, or absolute), pc_LIBDIR, pc_INCLUDEDIR (${prefix}/... or absolute), PROJECT_VERSION.
if(NOT sdoc_pc_name)
  set(sdoc_pc_name sdoc.pc)
endif()
cmake_path(SET pc_prefix NORMALIZE "${CMAKE_INSTALL_PREFIX}")
if(pc_prefix MATCHES "./$")
  string(REGEX REPLACE "/$" "" pc_prefix "${pc_prefix}")
endif()
if(IS_ABSOLUTE "${sdoc_pc_dir}")
  set(pc_file "$ENV{DESTDIR}${sdoc_pc_dir}/${sdoc_pc_name}")
else()
  set(pc_file "$ENV{DESTDIR}${pc_prefix}/${sdoc_pc_dir}/${sdoc_pc_name}")
endif()
message(STATUS "Installing: ${pc_file}")
configure_file("${sdoc_pc_template}" "${pc_file}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${pc_file}")
