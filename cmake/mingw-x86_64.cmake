# mingw-x86_64.cmake - cross-builds a 64-bit Windows program for the tests, for
# machines whose Wine can run no 32-bit program.  What is shipped is the i686 build.
set(mingw_arch x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
