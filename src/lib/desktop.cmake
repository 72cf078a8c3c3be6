# The program links the back ends it chooses among (the pet window, notifications, the shortcut).
target_link_libraries(ruvo_lib PRIVATE ruvo_platform_null ruvo_platform_posix ruvo_platform_x11
  ruvo_platform_gtk ruvo_platform_atspi ruvo_platform_freedesktop)
