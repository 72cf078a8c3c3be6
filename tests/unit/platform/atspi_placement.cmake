ruvo_test(atspi_placement_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/atspi_placement_test.cpp
  LIBS ruvo_platform_atspi)
