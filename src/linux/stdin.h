// linux/stdin.h - one read of standard input on Linux, shared by the input and the pause.
#pragma once

#include <cstddef>

// read(2) of standard input, tried again when a signal interrupts it.
std::ptrdiff_t read_stdin(char *buffer, std::size_t size);
