// linux/stdin.cpp - one read of standard input on Linux, shared by the input and the pause.
#include "linux/stdin.h"

#include <cerrno>
#include <unistd.h>

std::ptrdiff_t read_stdin(char *buffer, std::size_t size)
{
    ssize_t got;
    do
        got = read(STDIN_FILENO, buffer, size);
    while (got < 0 && errno == EINTR);
    return got;
}
