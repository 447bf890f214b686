# linux-cross.cmake - cross-builds the Linux program for another processor with
# Debian's cross compilers: -DPAARLO_CROSS=aarch64 (arm64) or s390x.  Its runs
# go through qemu's user-mode emulator.
if(NOT PAARLO_CROSS)
  set(PAARLO_CROSS aarch64)
endif()
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${PAARLO_CROSS})
set(CMAKE_CXX_COMPILER ${PAARLO_CROSS}-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${PAARLO_CROSS}-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${PAARLO_CROSS}-static)
