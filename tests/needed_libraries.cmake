# The library's dynamic dependencies: libcob must not be among them (it is found at run time
# in a COBOL process), so C hosts and the tool load the library on machines without it.
execute_process(COMMAND "${READELF}" -d "${LIBRARY}" RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed (${rc})")
endif()
string(REGEX MATCHALL "NEEDED\\)[^\n]*" needed "${out}")
message(STATUS "${needed}")
if(needed MATCHES "libcob")
  message(FATAL_ERROR "the library is linked against libcob")
endif()
