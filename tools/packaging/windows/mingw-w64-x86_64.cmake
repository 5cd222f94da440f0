# Cross-compiling for Windows x64 with Debian's MinGW-w64 (POSIX thread model).
#   -DHOJINAVI_WIN_PREFIX=<prefix of the cross-built libraries>  [-DHOJINAVI_WIN_QT=<prefix of Qt>]
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-gcc-ranlib-posix CACHE FILEPATH "")

if(DEFINED ENV{HOJINAVI_WIN_PREFIX} AND NOT HOJINAVI_WIN_PREFIX)
  set(HOJINAVI_WIN_PREFIX "$ENV{HOJINAVI_WIN_PREFIX}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HOJINAVI_WIN_PREFIX HOJINAVI_WIN_QT)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${HOJINAVI_WIN_PREFIX} ${HOJINAVI_WIN_QT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(HOJINAVI_WIN_PREFIX)
  set(CMAKE_PREFIX_PATH ${HOJINAVI_WIN_PREFIX})
endif()

# pkg-config looks only at the cross-built libraries.
if(HOJINAVI_WIN_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${HOJINAVI_WIN_PREFIX}/lib/pkgconfig:${HOJINAVI_WIN_PREFIX}/share/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# The libraries below Qt are static: their headers must not expect DLL imports.
set(CMAKE_C_FLAGS_INIT "-DU_STATIC_IMPLEMENTATION -DCURL_STATICLIB -DZIP_STATIC")
set(CMAKE_CXX_FLAGS_INIT "-DU_STATIC_IMPLEMENTATION -DCURL_STATICLIB -DZIP_STATIC")
# Static libraries are linked as one group, so their order on the command line does not matter.
set(CMAKE_USER_MAKE_RULES_OVERRIDE "${CMAKE_CURRENT_LIST_DIR}/mingw-link-rules.cmake")
