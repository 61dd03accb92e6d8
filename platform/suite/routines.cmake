# The built-in suite routines (everything here but the path mapping).
add_library(sdoc_suite STATIC
  audit_trail.cc catalog.cc error_log.cc routines.cc status_text.cc suite_files.cc)
target_include_directories(sdoc_suite PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(sdoc_suite PUBLIC sdoc_interface)
if(TARGET sdoc_pathmap)
  target_link_libraries(sdoc_suite PUBLIC sdoc_pathmap)
endif()
# The catalogue's requests are its own (they alone may name the catalogue file in the suite's
# folder), made through the record manager's C++ interface: whoever links the catalogue links
# sdoc_recman with it, and the shared library holds both.
if(TARGET sdoc_recman)
  target_link_libraries(sdoc_suite PUBLIC sdoc_recman)
endif()
sdoc_strict(sdoc_suite)

if(TARGET sdoc_recman AND TARGET sdoc_pathmap)
  sdoc_test(suite_routines_test routines_test.cc audit_trail_test.cc)
  target_link_libraries(suite_routines_test PRIVATE sdoc_suite sdoc_recman)
endif()

# The suite's files on a server root: only where libpq is, on the tests' private server.
if(TARGET sdoc_recman AND TARGET sdoc_pathmap AND SDOC_POSTGRESQL AND SDOC_TESTS)
  add_executable(suite_server_root_test ${CMAKE_CURRENT_LIST_DIR}/server_root_test.cc)
  sdoc_strict(suite_server_root_test)
  target_link_libraries(suite_server_root_test PRIVATE sdoc_suite sdoc_recman GTest::gtest
                        GTest::gtest_main Threads::Threads)
  sdoc_on_server(suite_server_root_test)
endif()
