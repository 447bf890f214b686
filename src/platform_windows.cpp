// platform_windows.cpp - standard input and the pause on Windows.
#include "platform.h"

#include <cstdio>
#include <cstdlib>
#include <io.h>
#include <iostream>

namespace
{

// msvcrt fills the buffer of standard input 4096 bytes at a time, through
// _read in text mode, which turns CR LF into LF and stops at Ctrl-Z.  The
// dialogue reads the same way and drops what is left after each name, which
// is what msvcrt's fflush(stdin) does to its own buffer.
constexpr std::size_t crt_buffer_size = 4096;

std::ptrdiff_t read_stdin(char *buffer, std::size_t size)
{
    return _read(0, buffer, static_cast<unsigned>(size));
}

} // namespace

void platform_start() {}

std::unique_ptr<line_source> standard_input()
{
    // Text mode has dropped the CR already.
    return read_lines({read_stdin, crt_buffer_size, {}}, crt_buffer_size, false);
}

void platform_pause()
{
    std::cout.flush();
    std::fflush(stdout);
    static_cast<void>(std::system("PAUSE"));
}
