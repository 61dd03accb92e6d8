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
  target_link_libraries(first_use_test PRIVATE Documentacion-Qorn sdoc_interface)
  target_include_directories(first_use_test PRIVATE ${PROJECT_SOURCE_DIR})
endif()
