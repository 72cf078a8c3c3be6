ruvo_test(native_pet_links_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/native_pet_links_test.cpp
  LIBS ruvo_lib)
