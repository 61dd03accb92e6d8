# Built-in platform and shared-library tests.
if(TARGET Documentacion-Qorn)
  # Linked against the shared library itself; the catalogue and audit-trail helpers come from
  # sdoc_suite. The catalogue is written in a child process with sdoc_suite's own record
  # manager (the exported sdoc_btrv refuses the suite's folder).
  sdoc_test(platform_library_test ${CMAKE_CURRENT_LIST_DIR}/platform_library_test.cc)
  target_link_libraries(platform_library_test PRIVATE Documentacion-Qorn sdoc_suite)
  target_compile_definitions(platform_library_test PRIVATE
                             SDOC_LIBRARY_FILE="$<TARGET_FILE:Documentacion-Qorn>"
                             SDOC_PUBLIC_HEADER="${PROJECT_SOURCE_DIR}/include/sdoc/sdoc.h"
                             SDOC_PROJECT_VERSION="${PROJECT_VERSION}")
endif()

if(TARGET Documentacion-Qorn)
  sdoc_test(first_use_test ${CMAKE_CURRENT_LIST_DIR}/first_use_test.cc)
  target_link_libraries(first_use_test PRIVATE Documentacion-Qorn sdoc_interface sdoc_host)
  target_include_directories(first_use_test PRIVATE ${PROJECT_SOURCE_DIR})
endif()

if(TARGET Documentacion-Qorn AND CMAKE_READELF)
  add_test(NAME library_needs_no_libcob
           COMMAND ${CMAKE_COMMAND} -DREADELF=${CMAKE_READELF}
                   -DLIBRARY=$<TARGET_FILE:Documentacion-Qorn>
                   -P ${CMAKE_CURRENT_LIST_DIR}/needed_libraries.cmake)
endif()

if(TARGET Documentacion-Qorn)
  sdoc_test(module_links_test ${CMAKE_CURRENT_LIST_DIR}/module_links_test.cc)
  target_link_libraries(module_links_test PRIVATE ${CMAKE_DL_LIBS})
  add_dependencies(module_links_test Documentacion-Qorn)
  target_compile_definitions(module_links_test PRIVATE
                             SDOC_LIBRARY_FILE="$<TARGET_FILE:Documentacion-Qorn>"
                             SDOC_MODULE_DIR="${SDOC_COBOL_MODULE_DIR}")
endif()
