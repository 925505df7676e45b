# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model: the win32 model
# of GCC 12 has no std::mutex or std::thread). The programs link statically so that they need
# only the system's own DLLs, and ctest runs them through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOLMI_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOLMI_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOLMI_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TOLMI_MINGW_PREFIX}-windres)
set(CMAKE_AR ${TOLMI_MINGW_PREFIX}-gcc-ar-posix CACHE FILEPATH "archiver")
set(CMAKE_RANLIB ${TOLMI_MINGW_PREFIX}-gcc-ranlib-posix CACHE FILEPATH "ranlib")

set(CMAKE_FIND_ROOT_PATH /usr/${TOLMI_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

find_program(TOLMI_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT TOLMI_WINE64)
    find_program(TOLMI_WINE64 NAMES wine64 wine)
endif()
if(TOLMI_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TOLMI_WINE64})
endif()
