ruvo_test(model_client_test LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/model_client_test.cpp
  LIBS ruvo_llm)
ruvo_test(local_service_test LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/local_service_test.cpp
  LIBS ruvo_llm)
ruvo_test(streaming_test LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/streaming_test.cpp
  LIBS ruvo_llm)
