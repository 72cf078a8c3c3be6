ruvo_test(approval_message_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/approval_message_test.cpp
  LIBS ruvo_telegram)
