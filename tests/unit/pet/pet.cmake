ruvo_test(pet_motion_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/motion_test.cpp ${CMAKE_CURRENT_LIST_DIR}/motion_engine_test.cpp
  LIBS ruvo_pet)
