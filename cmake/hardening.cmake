# hardening.cmake - paarlo_hardening: what Debian's hardening flags give a package,
# for the shipped program's own code only (not the tests' helpers, the
# benchmarks or the fuzz target): a stack protector, checked string and memory
# calls where optimised, relocations made read-only once loaded, and a stack
# that cannot be executed.  Position-independent code (the program at a random
# address) is set on the targets themselves.
target_compile_options(paarlo_hardening INTERFACE -fstack-protector-strong)
# Checked calls need optimisation; a sanitizer checks those calls itself, and a
# packager's own choice of level stands.  A compiler may define a level of its
# own (Ubuntu's gcc does, whenever it optimises): that is undefined first, so
# that setting this one is no redefinition, which -Werror would stop at.
string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
if(NOT "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}" MATCHES "-fsanitize|_FORTIFY_SOURCE")
  target_compile_options(paarlo_hardening INTERFACE
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
# The linker's part, each flag only where this linker takes it (GNU ld, gold,
# lld and mold all do); configure names any it leaves out.
include(CheckLinkerFlag)
foreach(flag relro now noexecstack)
  check_linker_flag(CXX LINKER:-z,${flag} PAARLO_LINKER_Z_${flag})
  if(PAARLO_LINKER_Z_${flag})
    target_link_options(paarlo_hardening INTERFACE LINKER:-z,${flag})
  else()
    message(STATUS "The linker does not take -z ${flag}: the program is linked without it")
  endif()
endforeach()
