# The Windows build (configured with cmake/mingw-w64.cmake): the libraries it uses, the guard that
# keeps POSIX out of the portable modules, and the list of what waits, with the reason, printed
# at configure time. Included by the top level when WIN32.

# --- Cross-built libraries ---------------------------------------------------------------------
# scripts/cross-deps.sh builds them into ${RUVO_CROSS_PREFIX}; what is missing there waits.
# pkg-config reads only the cross .pc files: the host's would hand out Linux libraries.
set(ENV{PKG_CONFIG_LIBDIR} "${RUVO_CROSS_PREFIX}/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
pkg_check_modules(RUVO_WIN_ICU QUIET icu-uc)
pkg_check_modules(RUVO_WIN_LIBZIP QUIET libzip)
pkg_check_modules(RUVO_WIN_LIBXML2 QUIET libxml-2.0)
set(RUVO_WIN_HTTPLIB ${RUVO_CROSS_PREFIX}/include/httplib.h)

# --- What waits -----------------------------------------------------------------------------
# Sources (paths under src/; a folder ends with /) that do not build for Windows yet. A folder's
# *.cmake fragments wait with it.
set(RUVO_WINDOWS_WAITING_SOURCES
  "platform/posix/" "Linux back end: processes, the instance lock, /proc (the Windows back end replaces it)"
  "platform/x11/" "Linux back end: the X display"
  "platform/gtk/" "Linux back end: the GTK pet window and the chat page's program"
  "platform/atspi/" "Linux back end: the AT-SPI accessibility tree"
  "platform/freedesktop/" "Linux back end: notifications, launching, secrets, XDG folders"
  )

if(NOT RUVO_WIN_LIBXML2_FOUND)
  list(APPEND RUVO_WINDOWS_WAITING_SOURCES
    "tools/web/" "waits: libxml2 (the HTML parser) is built by scripts/cross-deps.sh, not found")
endif()
# The program registers the web tools: it waits while they do.
if("tools/web/" IN_LIST RUVO_WINDOWS_WAITING_SOURCES)
  list(APPEND RUVO_WINDOWS_WAITING_SOURCES
    "lib/main.cpp" "waits: the program registers the web tools, which wait (see above)")
endif()
if(NOT RUVO_WIN_ICU_FOUND)
  list(APPEND RUVO_WINDOWS_WAITING_SOURCES
    "memory/" "waits: ICU (letter classes and lower case of memory tokens) is built by scripts/cross-deps.sh, not found")
endif()

# Test binaries that wait although their libraries build: ruvo_windows_tests_wait(<reason> <tests...>).
set(RUVO_WINDOWS_WAITING_TESTS)
macro(ruvo_windows_tests_wait why)
  foreach(t ${ARGN})
    list(APPEND RUVO_WINDOWS_WAITING_TESTS ${t} "${why}")
  endforeach()
endmacro()
ruvo_windows_tests_wait("waits: the cases build Linux hosts and paths from narrow strings, which Windows reads in the ANSI code page (Téléchargements comes out garbled), and expect forward slashes where Windows joins paths with backslashes"
  agent_core_test agent_phrases_test)
if("tools/web/" IN_LIST RUVO_WINDOWS_WAITING_SOURCES)
  ruvo_windows_tests_wait("waits: the web tools' folder waits (see above)"
    web_parse_test web_tools_test)
endif()
ruvo_windows_tests_wait("waits: tests the Linux key file of the secrets (platform/freedesktop, unistd.h)"
  settings_test)
ruvo_windows_tests_wait("waits: the test sets the local zone through TZ with zone names (tests/unit/scheduler/local_zone.hpp, POSIX)"
  scheduler_test tools_schedule_test)
ruvo_windows_tests_wait("waits: the test makes FIFOs and links and reads archives back with python3 and unzip"
  file_tools_test)

# Cases of a test binary that wait while the rest runs: ruvo_windows_cases_wait(<test> <gtest
# negative filter> <reason>).
set(RUVO_WINDOWS_WAITING_CASES)
macro(ruvo_windows_cases_wait test filter why)
  list(APPEND RUVO_WINDOWS_WAITING_CASES ${test} "${filter}")
  set_property(GLOBAL APPEND PROPERTY RUVO_WINDOWS_WAITING_TEST_LINES "${test} (${filter}): ${why}")
endmacro()
ruvo_windows_cases_wait(http_client_test "HttpClient.DeliversBodyPiecesAsTheyArrive"
  "waits: Wine's WinHttpReadData waits for the next chunk's size line before it completes a read, so under Wine a chunked body reaches the caller one piece late (the read completes at once on Windows)")
ruvo_windows_cases_wait(tools_dispatch_test "TaintGateTest.*:TurnTaint.*"
  "waits: the cases describe a Linux host with its paths (/home/ann/...), which are relative on Windows")

# The gtest filter leaving out the waiting cases of `name`, or empty.
function(ruvo_windows_case_filter out name)
  set(filter "")
  list(FIND RUVO_WINDOWS_WAITING_CASES ${name} at)
  if(at GREATER -1)
    math(EXPR j "${at} + 1")
    list(GET RUVO_WINDOWS_WAITING_CASES ${j} cases)
    set(filter "--gtest_filter=-${cases}")
  endif()
  set(${out} "${filter}" PARENT_SCOPE)
endfunction()

# Why the test binary `name`, linking `libs`, waits (empty when it builds); remembered for the report.
function(ruvo_windows_test_waits out name libs)
  set(why "")
  list(FIND RUVO_WINDOWS_WAITING_TESTS ${name} at)
  if(at GREATER -1)
    math(EXPR j "${at} + 1")
    list(GET RUVO_WINDOWS_WAITING_TESTS ${j} why)
  else()
    foreach(lib ${libs})
      if(lib MATCHES "^ruvo_" AND NOT TARGET ${lib})
        set(why "links ${lib}, which is not built for Windows")
        break()
      endif()
    endforeach()
  endif()
  if(why)
    set_property(GLOBAL APPEND PROPERTY RUVO_WINDOWS_WAITING_TEST_LINES "${name}: ${why}")
  endif()
  set(${out} "${why}" PARENT_SCOPE)
endfunction()

# The reason `rel` (a path under src/) waits, or empty.
function(ruvo_windows_wait_reason out rel)
  set(reason "")
  set(entries ${RUVO_WINDOWS_WAITING_SOURCES})
  list(LENGTH entries n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    list(GET entries ${i} path)
    math(EXPR j "${i} + 1")
    list(GET entries ${j} why)
    if(rel STREQUAL path OR (path MATCHES "/$" AND rel MATCHES "^${path}"))
      set(reason "${why}")
      break()
    endif()
  endforeach()
  set(${out} "${reason}" PARENT_SCOPE)
endfunction()

# Drops the waiting sources from `list_var` (absolute paths).
function(ruvo_windows_filter list_var)
  set(kept)
  foreach(f ${${list_var}})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/src ${f})
    ruvo_windows_wait_reason(why ${rel})
    if(why STREQUAL "")
      list(APPEND kept ${f})
    endif()
  endforeach()
  set(${list_var} ${kept} PARENT_SCOPE)
endfunction()

# Removes the waiting sources from a module's target and keeps POSIX headers out of what is left.
function(ruvo_windows_portable target)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(srcs ${target} SOURCES)
  set(kept)
  foreach(s ${srcs})
    if(IS_ABSOLUTE ${s})
      set(abs ${s})
    else()
      set(abs ${dir}/${s})
    endif()
    set(why "")
    if(abs MATCHES "^${PROJECT_SOURCE_DIR}/src/")
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/src ${abs})
      ruvo_windows_wait_reason(why ${rel})
    endif()
    if(why STREQUAL "")
      list(APPEND kept ${s})
    endif()
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept})
  # First on the path: MinGW's own unistd.h, fcntl.h and the like would otherwise let a portable
  # module call POSIX and still compile here.
  target_include_directories(${target} BEFORE PRIVATE ${PROJECT_SOURCE_DIR}/cmake/windows/posix-guard)
endfunction()

# Prints what waits, once, at the end of the configure step.
function(ruvo_windows_report)
  message(STATUS "Windows build: what waits")
  set(entries ${RUVO_WINDOWS_WAITING_SOURCES})
  list(LENGTH entries n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    list(GET entries ${i} path)
    math(EXPR j "${i} + 1")
    list(GET entries ${j} why)
    message(STATUS "  src/${path}: ${why}")
  endforeach()
  get_property(tests GLOBAL PROPERTY RUVO_WINDOWS_WAITING_TEST_LINES)
  foreach(line ${tests})
    message(STATUS "  test ${line}")
  endforeach()
endfunction()

# --- Header-only libraries -------------------------------------------------------------------
# The host's copies, seen through a folder of links in the build folder: putting all of
# /usr/include on the cross compiler's path would hand it the Linux C library's headers.
set(RUVO_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${RUVO_HOST_HEADERS})
foreach(h nlohmann fmt spdlog stb asio asio.hpp)
  if(EXISTS /usr/include/${h} AND NOT EXISTS ${RUVO_HOST_HEADERS}/${h})
    file(CREATE_LINK /usr/include/${h} ${RUVO_HOST_HEADERS}/${h} SYMBOLIC)
  endif()
endforeach()
if(NOT EXISTS ${RUVO_HOST_HEADERS}/nlohmann/json.hpp)
  message(FATAL_ERROR "nlohmann-json3-dev is needed (/usr/include/nlohmann)")
endif()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${RUVO_HOST_HEADERS})
add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${RUVO_HOST_HEADERS})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
# spdlog's implementation in one file of its own; its users see only the declarations.
add_library(ruvo_spdlog STATIC ${PROJECT_SOURCE_DIR}/cmake/windows/spdlog_lib.cpp)
target_include_directories(ruvo_spdlog SYSTEM PUBLIC ${RUVO_HOST_HEADERS})
target_compile_definitions(ruvo_spdlog PUBLIC SPDLOG_COMPILED_LIB FMT_HEADER_ONLY)
add_library(spdlog::spdlog ALIAS ruvo_spdlog)
add_library(ruvo_host_headers INTERFACE)
target_include_directories(ruvo_host_headers SYSTEM INTERFACE ${RUVO_HOST_HEADERS})
# cpp-httplib, header only (Debian's header expects its Linux library), with Winsock.
if(EXISTS ${RUVO_WIN_HTTPLIB})
  add_library(ruvo_httplib INTERFACE)
  target_include_directories(ruvo_httplib SYSTEM INTERFACE ${RUVO_CROSS_PREFIX}/include)
  target_link_libraries(ruvo_httplib INTERFACE ws2_32)
endif()

# GoogleTest from Debian's sources, built with the cross compiler.
function(ruvo_windows_gtest)
  if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
    message(STATUS "GoogleTest sources not found (/usr/src/googletest): the Windows tests are not built")
    return()
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(t gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${t})
      add_library(GTest::${t} ALIAS ${t})
    endif()
  endforeach()
  set(GTest_FOUND TRUE PARENT_SCOPE)
endfunction()
