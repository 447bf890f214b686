# emscripten.cmake - the web build's toolchain file: Emscripten's own, from the
# installation of the emcc on PATH (or of EMSCRIPTEN_ROOT_PATH, where given).
if(NOT EMSCRIPTEN_ROOT_PATH)
  find_program(PAARLO_EMCC emcc)
  if(NOT PAARLO_EMCC)
    message(FATAL_ERROR "The web build needs Emscripten's emcc on PATH "
                        "(Debian package emscripten, which scripts/install-deps installs), "
                        "or EMSCRIPTEN_ROOT_PATH set to where Emscripten is installed")
  endif()
  # emcc stands in Emscripten's folder, or links to a file there (Debian's does).
  file(REAL_PATH "${PAARLO_EMCC}" emcc)
  get_filename_component(EMSCRIPTEN_ROOT_PATH "${emcc}" DIRECTORY)
endif()
set(emscripten_toolchain "${EMSCRIPTEN_ROOT_PATH}/cmake/Modules/Platform/Emscripten.cmake")
if(NOT EXISTS "${emscripten_toolchain}")
  message(FATAL_ERROR "No Emscripten toolchain file in ${EMSCRIPTEN_ROOT_PATH}, "
                      "where emcc is: set EMSCRIPTEN_ROOT_PATH to where Emscripten is installed")
endif()
include("${emscripten_toolchain}")
