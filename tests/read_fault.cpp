// read_fault.cpp - test-only LD_PRELOAD library: reading standard input fails with
// EIO once PAARLO_READ_FAILS_AFTER bytes have been read from it.
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

namespace
{

long bytes_left = -1; // -1: not yet looked up

} // namespace

extern "C" ssize_t read(int fd, void *buffer, size_t count)
{
    using read_fn = ssize_t (*)(int, void *, size_t);
    static auto real_read = reinterpret_cast<read_fn>(dlsym(RTLD_NEXT, "read"));
    if (fd != STDIN_FILENO)
        return real_read(fd, buffer, count);
    if (bytes_left < 0) {
        const char *limit = std::getenv("PAARLO_READ_FAILS_AFTER");
        bytes_left = limit ? std::atol(limit) : 0;
    }
    if (bytes_left == 0) {
        errno = EIO;
        return -1;
    }
    if (count > static_cast<size_t>(bytes_left))
        count = static_cast<size_t>(bytes_left);
    ssize_t got = real_read(fd, buffer, count);
    if (got > 0)
        bytes_left -= got;
    return got;
}
