// console_windows.cpp - standard input, the pause and the sine on Windows.
#include "console.h"
#include "score.h"
#include "sine.h"

#include <cstdio>
#include <cstdlib>
#include <io.h>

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

void console_start() {}

input console_input()
{
    input in;
    in.fetch = read_stdin;
    in.buffer_size = crt_buffer_size;
    in.strip_cr = false; // text mode has done it
    return in;
}

void console_pause()
{
    std::fflush(stdout);
    static_cast<void>(std::system("PAUSE"));
}

double platform_sine(double x)
{
    // msvcrt's sin reduces large arguments with the x87 fsin instruction, inexactly.
    return reduced_sine(x);
}
