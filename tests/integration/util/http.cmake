ruvo_test(http_client_test LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_client_test.cpp
  LIBS ruvo_util)
