# Module tests (request engine, creation routine, entry points).

# Recording fakes of the outside names, shared by the module's tests (and anyone's).
add_library(sdoc_fakes STATIC ${CMAKE_CURRENT_LIST_DIR}/support/recording_fakes.cc)
target_include_directories(sdoc_fakes PUBLIC ${CMAKE_CURRENT_LIST_DIR}/support)
target_link_libraries(sdoc_fakes PUBLIC sdoc_outside sdoc_interface)
sdoc_strict(sdoc_fakes)

# End to end through the exported entry points on the real record manager; the suite routines
# are the built-in platform's where it is built, else small stand-ins.
if(TARGET sdoc_recman)
  add_library(sdoc_stand_ins STATIC ${CMAKE_CURRENT_LIST_DIR}/support/suite_stand_ins.cc)
  target_include_directories(sdoc_stand_ins PUBLIC ${CMAKE_CURRENT_LIST_DIR}/support
                             ${PROJECT_SOURCE_DIR})
  target_link_libraries(sdoc_stand_ins PUBLIC sdoc_outside sdoc_recman)
  if(TARGET sdoc_platform)
    target_link_libraries(sdoc_stand_ins PUBLIC sdoc_platform)
    target_compile_definitions(sdoc_stand_ins PRIVATE SDOC_HAVE_PLATFORM)
  endif()
  sdoc_strict(sdoc_stand_ins)

  sdoc_test(module_e2e_test ${CMAKE_CURRENT_LIST_DIR}/module_e2e_test.cc)
  target_link_libraries(module_e2e_test PRIVATE sdoc_entry sdoc_stand_ins sdoc_fakes)
endif()
