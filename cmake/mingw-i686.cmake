# Cross-build for 32-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-i686).
# The "posix" compilers give the C++ library its threads support (std::call_once,
# std::atomic waits); every run-time library is linked in statically, so the DLLs
# need nothing beside them that Windows itself does not have.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TERV_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TERV_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TERV_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TERV_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${TERV_MINGW_PREFIX}-objdump)
set(CMAKE_NM ${TERV_MINGW_PREFIX}-nm)
# SQLite for MinGW, built by scripts/ensure-win32-tools from Debian's source package.
if(DEFINED ENV{TERV_WIN32_DEPENDENCIES})
  set(TERV_WIN32_DEPENDENCIES $ENV{TERV_WIN32_DEPENDENCIES})
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(TERV_WIN32_DEPENDENCIES $ENV{XDG_CACHE_HOME}/tervcli-win32)
elseif(DEFINED ENV{HOME})
  set(TERV_WIN32_DEPENDENCIES $ENV{HOME}/.cache/tervcli-win32)
else()
  set(TERV_WIN32_DEPENDENCIES /tmp/.cache/tervcli-win32)
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${TERV_MINGW_PREFIX} ${TERV_WIN32_DEPENDENCIES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
# Programs built here run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
