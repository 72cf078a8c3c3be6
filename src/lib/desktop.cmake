# The program takes its back ends from the factory of the system it is built for.
target_link_libraries(ruvo_lib PRIVATE ruvo_platform_services)
