# The Windows back end's processes: the runner, long-running children, the detached start,
# against a helper program of the tests' own.
if(WIN32)
  add_executable(win_test_child ${CMAKE_CURRENT_LIST_DIR}/windows/test_child.cpp)
  target_link_libraries(win_test_child PRIVATE ruvo_platform_windows shell32)
  ruvo_test(windows_process_test LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/windows/process_test.cpp
    LIBS ruvo_platform_windows)
  if(TARGET windows_process_test)
    set_target_properties(win_test_child PROPERTIES OUTPUT_NAME test_child)
    add_dependencies(windows_process_test win_test_child)
  endif()
endif()
if(WIN32)
  ruvo_test(windows_host_test LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/windows/host_test.cpp
    LIBS ruvo_platform_windows)
endif()
# The instance claim and its show request (with the helper as the other process), secrets,
# launching and the process list.
if(WIN32)
  foreach(t instance secret_box launch autostart)
    ruvo_test(windows_${t}_test LABEL unit
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/windows/${t}_test.cpp
      LIBS ruvo_platform_windows)
    if(TARGET windows_${t}_test)
      add_dependencies(windows_${t}_test win_test_child)
    endif()
  endforeach()
endif()
