# The documentation as installed, in DOCDIR (share/doc/sdoc): the pages under names of their
# own, the examples under examples/, every link between them rewritten so that it leads
# where the page is installed. A page that links to a file that is not installed stops the
# configure step, naming both: the installed pages must stand alone. (The install test
# follows every link of the installed pages.)

# Each page: its place in the source tree, and its name in DOCDIR.
set(SDOC_DOC_PAGES
    README.md                          README.md
    cobol/README.md                    COBOL.md
    examples/README.md                 examples/README.md
    platform/README.md                 PLATFORM.md
    platform/recman/README.md          RECORD-MANAGER.md
    platform/recman/sqlite/README.md   RECORD-MANAGER-SQLITE.md
    platform/recman/postgres/README.md RECORD-MANAGER-POSTGRESQL.md
    platform/suite/README.md           SUITE-ROUTINES.md
    platform/cobol/fh/README.md        COBOL-FILE-HANDLER.md
    doc/formats.md                     FORMATS.md)

# The examples the pages tell of, in DOCDIR/examples as they lie below examples/.
file(GLOB_RECURSE sdoc_doc_examples RELATIVE ${PROJECT_SOURCE_DIR}
     ${PROJECT_SOURCE_DIR}/examples/*.cob)
list(SORT sdoc_doc_examples)

# Where each installed file lies below the prefix (a path of ours, or an absolute one when
# GNUInstallDirs was given one), by its place in the source tree.
set(sdoc_doc_place_include/sdoc/sdoc.h ${CMAKE_INSTALL_INCLUDEDIR}/sdoc/sdoc.h)
file(GLOB sdoc_doc_copybooks RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/cobol/copy/*)
foreach(book IN LISTS sdoc_doc_copybooks)
  get_filename_component(name ${book} NAME)
  set(sdoc_doc_place_${book} ${CMAKE_INSTALL_INCLUDEDIR}/sdoc/${name})
endforeach()
set(sdoc_doc_place_cobol/copy ${CMAKE_INSTALL_INCLUDEDIR}/sdoc)
foreach(example IN LISTS sdoc_doc_examples)
  set(sdoc_doc_place_${example} ${CMAKE_INSTALL_DOCDIR}/${example})
endforeach()
set(sdoc_doc_pages_left ${SDOC_DOC_PAGES})
while(sdoc_doc_pages_left)
  list(POP_FRONT sdoc_doc_pages_left source installed)
  set(sdoc_doc_place_${source} ${CMAKE_INSTALL_DOCDIR}/${installed})
endwhile()
# The pictures the pages show, in DOCDIR/screenshots.
file(GLOB sdoc_doc_pictures RELATIVE ${PROJECT_SOURCE_DIR}
     ${PROJECT_SOURCE_DIR}/tools/sdoc/console/screenshots/*.png)
foreach(picture IN LISTS sdoc_doc_pictures)
  get_filename_component(name ${picture} NAME)
  set(sdoc_doc_place_${picture} ${CMAKE_INSTALL_DOCDIR}/screenshots/${name})
  install(FILES ${PROJECT_SOURCE_DIR}/${picture} DESTINATION ${CMAKE_INSTALL_DOCDIR}/screenshots
          COMPONENT tool)
endforeach()

# A place below the prefix as a path that file(RELATIVE_PATH) can compare: an absolute one
# stays, one of ours goes below a stand-in root.
function(sdoc_doc_anchor place out)
  if(IS_ABSOLUTE "${place}")
    set(${out} "${place}" PARENT_SCOPE)
  else()
    set(${out} "/sdoc-prefix/${place}" PARENT_SCOPE)
  endif()
endfunction()

set(sdoc_doc_out ${PROJECT_BINARY_DIR}/doc)
file(REMOVE_RECURSE ${sdoc_doc_out})
set(sdoc_doc_pages_left ${SDOC_DOC_PAGES})
while(sdoc_doc_pages_left)
  list(POP_FRONT sdoc_doc_pages_left source installed)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${source})
  file(READ ${PROJECT_SOURCE_DIR}/${source} text)
  get_filename_component(source_dir ${PROJECT_SOURCE_DIR}/${source} DIRECTORY)
  sdoc_doc_anchor("${sdoc_doc_place_${source}}" page_place)
  get_filename_component(page_dir "${page_place}" DIRECTORY)
  # Markdown links: ](target) or ](target#part); links that leave for the web stay. Taken one
  # at a time from the text (a CMake list would split them at their brackets).
  set(rest "${text}")
  set(text "")
  while(rest MATCHES "\\]\\(([^)# ]+)([)#])")
    set(link "${CMAKE_MATCH_0}")
    set(target "${CMAKE_MATCH_1}")
    set(close "${CMAKE_MATCH_2}")
    string(FIND "${rest}" "${link}" at)
    string(SUBSTRING "${rest}" 0 ${at} before)
    string(LENGTH "${link}" length)
    math(EXPR after "${at} + ${length}")
    string(SUBSTRING "${rest}" ${after} -1 rest)
    set(new_target "${target}")
    if(NOT target MATCHES "^[a-z]+:")
      cmake_path(ABSOLUTE_PATH target BASE_DIRECTORY ${source_dir} NORMALIZE
                 OUTPUT_VARIABLE whole)
      string(REGEX REPLACE "/$" "" whole "${whole}")
      file(RELATIVE_PATH in_tree ${PROJECT_SOURCE_DIR} "${whole}")
      if(NOT DEFINED "sdoc_doc_place_${in_tree}" AND NOT in_tree MATCHES "\\.md$" AND
         NOT IS_DIRECTORY "${whole}" AND EXISTS "${whole}")
        # Any other file of the tree that a page links to goes along, at its place in the
        # tree below DOCDIR.
        get_filename_component(in_tree_dir "${in_tree}" DIRECTORY)
        set(sdoc_doc_place_${in_tree} ${CMAKE_INSTALL_DOCDIR}/${in_tree})
        install(FILES "${whole}" DESTINATION ${CMAKE_INSTALL_DOCDIR}/${in_tree_dir}
                COMPONENT tool)
      endif()
      if(NOT DEFINED "sdoc_doc_place_${in_tree}")
        message(FATAL_ERROR "${source} links to ${target} (${in_tree}), which is not "
                            "installed: add it to SDOC_DOC_PAGES in cmake/docs.cmake, or link "
                            "elsewhere")
      endif()
      sdoc_doc_anchor("${sdoc_doc_place_${in_tree}}" target_place)
      file(RELATIVE_PATH new_target "${page_dir}" "${target_place}")
      # A link that shows its target ([`x.md`](x.md), or the path from the top of the source
      # tree) shows where the target is installed: its name in DOCDIR, or its place below
      # the prefix.
      set(shown_place "${sdoc_doc_place_${in_tree}}")
      string(FIND "${shown_place}" "${CMAKE_INSTALL_DOCDIR}/" in_docdir)
      if(in_docdir EQUAL 0)
        string(LENGTH "${CMAKE_INSTALL_DOCDIR}/" docdir_length)
        string(SUBSTRING "${shown_place}" ${docdir_length} -1 shown_place)
      endif()
      foreach(shown IN ITEMS "[`${target}`" "[`${in_tree}`" "[${target}" "[${in_tree}")
        string(LENGTH "${before}" before_length)
        string(LENGTH "${shown}" shown_length)
        if(before_length GREATER_EQUAL shown_length)
          math(EXPR shown_at "${before_length} - ${shown_length}")
          string(SUBSTRING "${before}" ${shown_at} -1 tail)
          if(tail STREQUAL shown)
            string(SUBSTRING "${before}" 0 ${shown_at} before)
            if(shown MATCHES "^\\[`")
              string(APPEND before "[`${shown_place}`")
            else()
              string(APPEND before "[${shown_place}")
            endif()
            break()
          endif()
        endif()
      endforeach()
    endif()
    string(APPEND text "${before}](${new_target}${close}")
  endwhile()
  string(APPEND text "${rest}")
  file(WRITE ${sdoc_doc_out}/${installed} "${text}")
  get_filename_component(installed_dir ${installed} DIRECTORY)
  install(FILES ${sdoc_doc_out}/${installed}
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/${installed_dir} COMPONENT tool)
endwhile()

foreach(example IN LISTS sdoc_doc_examples)
  get_filename_component(example_dir ${example} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${example}
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/${example_dir} COMPONENT tool)
endforeach()
