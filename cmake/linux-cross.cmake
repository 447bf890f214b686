# linux-cross.cmake - cross-builds the Linux program for another processor with
# Debian's cross compilers: -DPAARLO_CROSS=aarch64 (arm64), s390x or i686
# (32-bit x86, the processor Paarlo.exe's arithmetic runs on).  Its runs go
# through qemu's user-mode emulator.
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
# qemu names its 32-bit x86 emulator after the i386.
if(PAARLO_CROSS MATCHES "^i.86$")
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386-static)
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${PAARLO_CROSS}-static)
endif()
