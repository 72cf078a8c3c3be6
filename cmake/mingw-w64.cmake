# Cross-builds RUVO for 64-bit Windows with Debian's MinGW-w64 (the posix-threads flavour, whose
# libstdc++ has std::thread and std::mutex) and runs the test programs under Wine:
#
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#   cmake --build build-windows && (cd build-windows && ctest)
#
# Only what does not need the desktop builds there; the configure step lists what waits and why.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(RUVO_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${RUVO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RUVO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${RUVO_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${RUVO_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${RUVO_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers come from the MinGW sysroot and from the cross-built dependencies in the
# build folder (scripts/cross-deps.sh), never from the host's /usr.
set(RUVO_CROSS_PREFIX ${CMAKE_BINARY_DIR}/cross-deps CACHE PATH "Cross-built libraries")
set(CMAKE_FIND_ROOT_PATH /usr/${RUVO_MINGW_TRIPLET} ${RUVO_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config is pointed at the cross .pc files by cmake/windows.cmake (not here: this file is
# read again for every compile check, with that check's folder as the build folder).

# The programs run without DLLs beside them: the compiler's runtime is linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests run under Wine, with a prefix of its own inside the build folder and without a display.
find_program(RUVO_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(RUVO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_COMMAND} -E env WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix WINEDEBUG=-all
      WINEDLLOVERRIDES=mscoree,mshtml= DISPLAY= ${RUVO_WINE})
endif()
