# Nothing outside src/platform names the operating system (scripts/check-seam.sh).
add_test(NAME seam_check COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-seam.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(seam_check PROPERTIES LABELS unit TIMEOUT 60)
# The factory of the system the build is for.
if(WIN32)
  set(services_test_source windows_services_test.cpp)
else()
  set(services_test_source services_test.cpp)
endif()
ruvo_test(services_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/${services_test_source}
  LIBS ruvo_platform_services)
