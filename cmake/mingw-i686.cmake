# mingw-i686.cmake - cross-builds the 32-bit Windows program, the one that is shipped, with mingw-w64.
set(mingw_arch i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
