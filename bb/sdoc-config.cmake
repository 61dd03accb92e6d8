# find_package(sdoc): the imported target sdoc::sdoc, the shared library with its header.
include("${CMAKE_CURRENT_LIST_DIR}/sdoc-targets.cmake")
set(sdoc_VERSION_STRING "1.0.0")
