ruvo_test(telegram_bridge_test LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/telegram_bridge_test.cpp
  LIBS ruvo_telegram ruvo_tools)
