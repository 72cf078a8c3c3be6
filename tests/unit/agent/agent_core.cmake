ruvo_test(agent_core_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/plan_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/catalogue_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/host_words_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/completion_check_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/reflection_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/loop_guard_test.cpp
  LIBS ruvo_agent)
