ruvo_test(settings_test LABEL unit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dotenv_test.cpp
  LIBS ruvo_lib)
