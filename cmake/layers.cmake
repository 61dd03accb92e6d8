# cmake -DSOURCE_DIR=... -P layers.cmake
# The platform's layers include one way only: base <- host <- root <- recman (and its backends)
# <- suite, and nothing below the suite includes the module (src/) or the suite. Each folder
# below names the project folders its files may include; the public C header (sdoc/sdoc.h) is
# below every layer. A file that includes anything else of the project fails the check.
set(layers
  "platform/base|platform/base/"
  "platform/host|platform/base/|platform/host/"
  "platform/root|platform/base/|platform/host/|platform/root/"
  "platform/recman|platform/base/|platform/host/|platform/root/|platform/recman/")
# What names a file of the project in an include: the platform, the module's folders (found
# through src/ on the include path), the tool, the tests.
set(project_prefix "(platform|src|interface|outside|access|create|entry|tools|tests|bench)/")
set(wrong "")
foreach(layer IN LISTS layers)
  string(REPLACE "|" ";" allowed "${layer}")
  list(POP_FRONT allowed folder)
  file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${folder}/*")
  list(FILTER sources INCLUDE REGEX "\\.(c|cc|cpp|h|hpp)$")
  if(sources STREQUAL "")
    message(FATAL_ERROR "no source file found below ${SOURCE_DIR}/${folder}")
  endif()
  foreach(source IN LISTS sources)
    file(STRINGS "${SOURCE_DIR}/${source}" lines
         REGEX "^[ \t]*#[ \t]*include[ \t]+[\"<]${project_prefix}")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+[\"<]([^\">]*)[\">].*$" "\\1" included "${line}")
      set(ok FALSE)
      foreach(prefix IN LISTS allowed)
        string(FIND "${included}" "${prefix}" at)
        if(at EQUAL 0)
          set(ok TRUE)
        endif()
      endforeach()
      if(NOT ok)
        string(APPEND wrong "  ${source}: ${included} (${folder} may include ${allowed})\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(NOT wrong STREQUAL "")
  message(FATAL_ERROR "files include a layer above their own:\n${wrong}")
endif()
message(STATUS "every layer of the platform includes only what is below it")
