# static_image.cmake - what a static link of paarlo leaves out of its image: the libraries'
# code that nothing calls, and in a position-independent program the relocations' long form.
#
# Linked statically, the program maps the C and C++ libraries' code as its own,
# and every page of that image counts towards an address-space limit from the
# start, before a name is read.  The libraries come a function or an object to
# a section, so the linker can drop the sections nothing refers to (about a
# quarter of the code and read-only data with GCC 12 and glibc 2.36).  A
# position-independent program also carries the list of the pointers its
# start-up code moves to where it was loaded, 24 bytes each (about 100 KiB);
# packed (DT_RELR), the same list takes a few hundred bytes.  The start-up code
# that reads it is glibc's own, linked in from libc.a, which reads the packed
# form from 2.36: so it is asked for only where the C library linked with is
# that new, and where the linker packs them with -static-pie (GNU ld 2.40 for
# arm64 takes the option, says it ignores it, and links the long form).
include(CheckCXXSourceCompiles)
check_linker_flag(CXX LINKER:--gc-sections PAARLO_LINKER_GC_SECTIONS)
if(PAARLO_LINKER_GC_SECTIONS)
  target_link_options(paarlo PRIVATE LINKER:--gc-sections)
else()
  message(STATUS "The linker does not take --gc-sections: paarlo keeps the libraries' unused code")
endif()
if(PAARLO_STATIC_PIE)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie LINKER:-z,pack-relative-relocs)
  check_cxx_source_compiles([[
#include <cstdio>
#if !defined(__GLIBC__)
#error not glibc
#elif !__GLIBC_PREREQ(2, 36)
#error a C library older than 2.36
#endif
int main() { std::puts(""); }
]] PAARLO_PACKED_RELOCATIONS FAIL_REGEX "ignored")
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(PAARLO_PACKED_RELOCATIONS)
    target_link_options(paarlo PRIVATE LINKER:-z,pack-relative-relocs)
  else()
    message(STATUS "No packed relocations (glibc 2.36 and a linker that packs them): "
                   "paarlo carries its relocations in full")
  endif()
endif()
