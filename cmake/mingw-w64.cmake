# Cross build of the Windows executable with Debian's mingw-w64 (x86_64,
# POSIX threads, so std::thread and std::mutex work as on Linux).
# VELMORA_WINDEPS names the prefix scripts/deps-windows built the libraries in.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELMORA_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELMORA_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMORA_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMORA_MINGW}-windres)

if(NOT VELMORA_WINDEPS AND DEFINED ENV{VELMORA_WINDEPS_PREFIX})
  set(VELMORA_WINDEPS $ENV{VELMORA_WINDEPS_PREFIX})
endif()
set(VELMORA_WINDEPS "${VELMORA_WINDEPS}" CACHE PATH "Prefix of the Windows libraries")

set(CMAKE_FIND_ROOT_PATH /usr/${VELMORA_MINGW} ${VELMORA_WINDEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run under Wine, through the wrapper that holds the private prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
