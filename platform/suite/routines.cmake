# The built-in suite routines (everything here but the path mapping).
# Their files are opened without following links, appended to and mapped as each system
# does it: the POSIX files and their Windows variants.
if(WIN32)
  set(sdoc_suite_os audit_trail_windows.cc error_log_windows.cc suite_io_windows.cc)
else()
  set(sdoc_suite_os audit_trail.cc error_log.cc)
endif()
add_library(sdoc_suite STATIC audit_cuts.cc audit_trail_read.cc catalog.cc log_text.cc routines.cc
            ${sdoc_suite_os})
target_include_directories(sdoc_suite PUBLIC ${PROJECT_SOURCE_DIR})
# The catalogue's requests are its own (they alone may name the catalogue file in the suite's
# folder), made through the record manager's C++ interface: whoever links the catalogue links
# sdoc_recman with it, and the shared library holds both.
target_link_libraries(sdoc_suite PUBLIC sdoc_recman sdoc_root sdoc_host sdoc_interface)
sdoc_strict(sdoc_suite)

if(WIN32)
  sdoc_test(suite_routines_test routines_test.cc audit_trail_test.cc audit_trail_windows_test.cc)
else()
  sdoc_test(suite_routines_test routines_test.cc audit_trail_test.cc)
endif()
target_link_libraries(suite_routines_test PRIVATE sdoc_suite sdoc_recman)

# The suite's files on a server root, on the tests' private server.
if(SDOC_POSTGRESQL AND SDOC_TESTS)
  add_executable(suite_server_root_test server_root_test.cc)
  sdoc_strict(suite_server_root_test)
  target_link_libraries(suite_server_root_test PRIVATE sdoc_suite sdoc_recman GTest::gtest
                        GTest::gtest_main Threads::Threads)
  sdoc_on_server(suite_server_root_test)
endif()
