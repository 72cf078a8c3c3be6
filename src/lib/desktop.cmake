# The program links the desktop back end (the pet window, notifications, the shortcut).
target_link_libraries(ruvo_lib PRIVATE ruvo_desktop)
