# The desktop back end: the GTK pet window, its clipboard, notifications and the global
# shortcut; the chat page is a program of its own (ruvo-chat-page), embedded into the window.
# A library of its own, so that only the program and the desktop tests link GTK.
pkg_check_modules(DESKTOP_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 libnotify x11)
pkg_check_modules(CHAT_PAGE_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 x11)
# The cat's sprite sheets: the page's own PNG files, embedded for the natively drawn pet.
set(RUVO_SPRITES_DIR ${PROJECT_SOURCE_DIR}/ui/sprites)
set(RUVO_SPRITES_CPP ${CMAKE_CURRENT_BINARY_DIR}/pet_sprites.cpp)
set(RUVO_SPRITE_FILES
  kIdleSheetPng=${RUVO_SPRITES_DIR}/idle.png
  kWalkSheetPng=${RUVO_SPRITES_DIR}/walk.png
  kRunSheetPng=${RUVO_SPRITES_DIR}/run.png
  kJumpSheetPng=${RUVO_SPRITES_DIR}/jump.png
  kAttackSheetPng=${RUVO_SPRITES_DIR}/attack.png)
set(RUVO_SPRITE_PATHS ${RUVO_SPRITE_FILES})
list(TRANSFORM RUVO_SPRITE_PATHS REPLACE "^[^=]*=" "")
string(REPLACE ";" "|" RUVO_SPRITE_ARG "${RUVO_SPRITE_FILES}")
add_custom_command(
  OUTPUT ${RUVO_SPRITES_CPP}
  COMMAND ${CMAKE_COMMAND} -DOUT=${RUVO_SPRITES_CPP} -DNAMESPACE=ruvo::platform
          "-DFILES=${RUVO_SPRITE_ARG}" -P ${PROJECT_SOURCE_DIR}/cmake/embed_binary.cmake
  DEPENDS ${RUVO_SPRITE_PATHS} ${PROJECT_SOURCE_DIR}/cmake/embed_binary.cmake
  COMMENT "Embedding the cat's sprite sheets"
  VERBATIM)

add_library(ruvo_desktop STATIC
  ${RUVO_SPRITES_CPP}
  ${CMAKE_CURRENT_LIST_DIR}/gtk_pet_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gtk_shell_clipboard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gtk_shell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11_repaint_watch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/libnotify_notifier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11_hotkeys.cpp)
target_include_directories(ruvo_desktop PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(ruvo_desktop PUBLIC ruvo_platform PRIVATE PkgConfig::DESKTOP_GTK)

# The chat page's process: only it links the web engine. Built next to the program, which looks
# for it there (and in ../libexec/ruvo once installed).
add_executable(ruvo-chat-page ${CMAKE_CURRENT_LIST_DIR}/chat_page_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proc_stat.cpp)
target_include_directories(ruvo-chat-page PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(ruvo-chat-page PRIVATE PkgConfig::CHAT_PAGE_GTK)
set_target_properties(ruvo-chat-page PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
# Whatever runs the window (the program, tests, benchmarks) finds the page built.
add_dependencies(ruvo_desktop ruvo-chat-page)
