ruvo_test(web_parse_test LABEL unit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/web_css_select_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/web_html_text_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/web_search_parse_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/web_client_test.cpp
  LIBS ruvo_tools)
