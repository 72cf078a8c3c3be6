ruvo_test(loopback_http_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/loopback_http_test.cpp
  LIBS ruvo_lib ruvo_asio)
