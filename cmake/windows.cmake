# What the Windows cross build takes instead of the system's packages: SQLite compiled from
# its checked amalgamation (cmake/sqlite-source.cmake). GoogleTest: windows-tests.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/sqlite-pinned.cmake)

# Every program and the DLL in one folder, as they are installed: a test finds the DLL and
# the tool beside itself.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")

# No folder of this machine in the images (__FILE__ of assertions): the same bytes from any
# clone.
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=." "-ffile-prefix-map=${CMAKE_BINARY_DIR}=build")
