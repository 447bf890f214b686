# hardening.cmake - Linux builds as Debian's hardening flags build a package:
# position-independent code (the program's code at a random address), a stack
# protector, checked string and memory calls where optimised, relocations made
# read-only once loaded, and a stack that cannot be executed.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_options(-fstack-protector-strong)
# Checked calls need optimisation; a sanitizer checks those calls itself, and a
# packager's own choice of level stands.
if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize|_FORTIFY_SOURCE")
  add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack)
