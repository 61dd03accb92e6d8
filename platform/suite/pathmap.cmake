# Path mapping targets.
if(WIN32)
  add_library(sdoc_pathmap STATIC ${CMAKE_CURRENT_LIST_DIR}/path_names.cc
              ${CMAKE_CURRENT_LIST_DIR}/path_map_windows.cc)
else()
  add_library(sdoc_pathmap STATIC ${CMAKE_CURRENT_LIST_DIR}/path_names.cc
              ${CMAKE_CURRENT_LIST_DIR}/path_map.cc)
endif()
target_include_directories(sdoc_pathmap PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(sdoc_pathmap PUBLIC sdoc_interface sdoc_host)
sdoc_strict(sdoc_pathmap)

sdoc_test(path_map_test ${CMAKE_CURRENT_LIST_DIR}/path_map_test.cc)
target_link_libraries(path_map_test PRIVATE sdoc_pathmap)
