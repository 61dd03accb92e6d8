# find_package(sdocfh): the imported target sdoc::sdocfh, the GnuCOBOL file handler
# (link it into a program built with cobc -fcallfh=SDOCFH).
include("${CMAKE_CURRENT_LIST_DIR}/sdocfh-targets.cmake")
set(sdocfh_VERSION_STRING "1.0.0")
