# package_others.cmake - what the native package build makes beside its own .deb:
# Paarlo.exe for the Windows zip, the site for the web zip, and the arm64 .deb
# from a cross-build that packages itself.
include(ExternalProject)

# Each of them needs tools that Debian ships in packages of their own: where one
# is missing, configure names them all in one line, before anything is built,
# rather than an error deep inside one of the builds.
set(tools # each tool, then the package that brings it
  i686-w64-mingw32-g++ g++-mingw-w64-i686 i686-w64-mingw32-windres binutils-mingw-w64-i686
  icotool icoutils emcc emscripten npm npm aarch64-linux-gnu-g++ g++-aarch64-linux-gnu
  dpkg-architecture dpkg-dev)
set(missing "")
while(tools)
  list(POP_FRONT tools tool package)
  unset(found)
  find_program(found ${tool} NO_CACHE)
  if(NOT found)
    list(APPEND missing ${package})
  endif()
endwhile()
if(missing)
  list(JOIN missing " " missing)
  message(FATAL_ERROR "The packages cannot be built here without ${missing}: apt-get install "
                      "them (as root, scripts/install-deps does)")
endif()

# Paarlo.exe, cross-built from the same sources, and its German read-me with CR LF.
ExternalProject_Add(paarlo_windows
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${CMAKE_CURRENT_BINARY_DIR}/windows
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-i686.cmake
             -DCMAKE_BUILD_TYPE=Release -DPAARLO_TESTS=OFF
  BUILD_ALWAYS ON
  INSTALL_COMMAND "")
configure_file(res/LIESMICH.txt.in ${CMAKE_CURRENT_BINARY_DIR}/LIESMICH.txt @ONLY
               NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/windows/Paarlo.exe
              ${CMAKE_CURRENT_BINARY_DIR}/LIESMICH.txt
        DESTINATION . COMPONENT windows EXCLUDE_FROM_ALL)

# The web page's site, built with the Emscripten on PATH from the same sources
# (npm ci brings the terminal from the lock file); the zip holds the site's
# folder as it is, the terminal's licence included.
ExternalProject_Add(paarlo_web
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${CMAKE_CURRENT_BINARY_DIR}/web
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/emscripten.cmake
             -DCMAKE_BUILD_TYPE=Release -DPAARLO_TESTS=OFF
  BUILD_ALWAYS ON
  INSTALL_COMMAND "")
install(DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/web/site/
        DESTINATION . COMPONENT web EXCLUDE_FROM_ALL)

# The arm64 program and its .deb, made in the build step and put beside the
# other packages.
ExternalProject_Add(paarlo_arm64
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${CMAKE_CURRENT_BINARY_DIR}/arm64
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/linux-cross.cmake
             -DPAARLO_CROSS=aarch64 -DCMAKE_BUILD_TYPE=Release -DPAARLO_TESTS=OFF
             -DPAARLO_PACKAGE=ON
  BUILD_ALWAYS ON
  INSTALL_COMMAND ${CMAKE_CPACK_COMMAND} --config <BINARY_DIR>/CPackConfig.cmake
                  -B ${CMAKE_CURRENT_BINARY_DIR})
