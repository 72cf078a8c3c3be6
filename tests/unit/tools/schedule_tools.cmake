ruvo_test(tools_schedule_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/schedule_tools_test.cpp
  LIBS ruvo_tools ruvo_scheduler)
if(TARGET tools_schedule_test)
  target_include_directories(tools_schedule_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../scheduler)
endif()
