#----------------------------------------------------------------
# Generated CMake target import file for configuration "Release".
#----------------------------------------------------------------

# Commands may need to know the format version.
set(CMAKE_IMPORT_FILE_VERSION 1)

# Import target "sdoc::sdocfh" for configuration "Release"
set_property(TARGET sdoc::sdocfh APPEND PROPERTY IMPORTED_CONFIGURATIONS RELEASE)
set_target_properties(sdoc::sdocfh PROPERTIES
  IMPORTED_LINK_DEPENDENT_LIBRARIES_RELEASE "sdoc::sdoc"
  IMPORTED_LOCATION_RELEASE "${_IMPORT_PREFIX}/lib/libsdocfh.so.1.0.0"
  IMPORTED_SONAME_RELEASE "libsdocfh.so.1"
  )

list(APPEND _cmake_import_check_targets sdoc::sdocfh )
list(APPEND _cmake_import_check_files_for_sdoc::sdocfh "${_IMPORT_PREFIX}/lib/libsdocfh.so.1.0.0" )

# Commands beyond this point should not need to know the version.
set(CMAKE_IMPORT_FILE_VERSION)
