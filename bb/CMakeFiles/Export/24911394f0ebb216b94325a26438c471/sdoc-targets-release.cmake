#----------------------------------------------------------------
# Generated CMake target import file for configuration "Release".
#----------------------------------------------------------------

# Commands may need to know the format version.
set(CMAKE_IMPORT_FILE_VERSION 1)

# Import target "sdoc::sdoc" for configuration "Release"
set_property(TARGET sdoc::sdoc APPEND PROPERTY IMPORTED_CONFIGURATIONS RELEASE)
set_target_properties(sdoc::sdoc PROPERTIES
  IMPORTED_LOCATION_RELEASE "${_IMPORT_PREFIX}/lib/libDocumentacion-Qorn.so.1.0.0"
  IMPORTED_SONAME_RELEASE "libDocumentacion-Qorn.so.1"
  )

list(APPEND _cmake_import_check_targets sdoc::sdoc )
list(APPEND _cmake_import_check_files_for_sdoc::sdoc "${_IMPORT_PREFIX}/lib/libDocumentacion-Qorn.so.1.0.0" )

# Commands beyond this point should not need to know the version.
set(CMAKE_IMPORT_FILE_VERSION)
