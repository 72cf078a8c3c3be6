ruvo_test(pet_scene_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pet_scene_test.cpp
  LIBS ruvo_platform)
