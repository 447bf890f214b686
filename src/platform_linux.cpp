// platform_linux.cpp - standard input on Linux: files, pipes and terminals each read their way.
#include "platform.h"
#include "stdin_linux.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// How much a file or a pipe is read at once, where the run-time's fetches
// can be reproduced: fewer system calls for a long name.
constexpr std::size_t large_read = std::size_t{1} << 20;

// glibc gives standard input a buffer of the device's block size, at most BUFSIZ.
std::size_t buffer_size(const struct stat &st)
{
    if (st.st_blksize > 0 && st.st_blksize < BUFSIZ)
        return static_cast<std::size_t>(st.st_blksize);
    return BUFSIZ;
}

// A regular file is read a megabyte at a time, straight into the name; what
// buffer-sized fetches would not have taken is sought back.
input_device file_device(std::size_t buffer)
{
    return {read_stdin, large_read / buffer * buffer, [](std::size_t kept, std::size_t brought) {
                if (brought > kept)
                    lseek(STDIN_FILENO, -static_cast<off_t>(brought - kept), SEEK_CUR);
            }};
}

// A pipe is looked into with tee(2), which copies what is in it without
// taking it; then just the bytes that buffer-sized fetches would have taken
// are taken, by splice(2) into /dev/null.  What a look finds is what fetches
// made at that moment would have found.
struct pipe_look {
    int copy[2] = {-1, -1}; // a pipe of our own that tee fills
    int sink = -1;          // /dev/null
    std::size_t buffer;
    bool looking = true; // false once tee has refused this pipe

    std::ptrdiff_t bring(char *into, std::size_t size)
    {
        if (!looking)
            return read_stdin(into, std::min(size, buffer));
        ssize_t got;
        do
            got = tee(STDIN_FILENO, copy[1], size, 0);
        while (got < 0 && errno == EINTR);
        if (got < 0 && (errno == EINVAL || errno == ENOSYS)) {
            looking = false; // a pipe tee cannot look into: plain fetches
            return bring(into, size);
        }
        for (ssize_t have = 0; have < got;) {
            ssize_t part = read(copy[0], into + have, static_cast<std::size_t>(got - have));
            if (part > 0)
                have += part;
            else if (!(part < 0 && errno == EINTR))
                return -1;
        }
        return got;
    }

    void take(std::size_t count)
    {
        while (looking && count > 0) {
            ssize_t done = splice(STDIN_FILENO, nullptr, sink, nullptr, count, 0);
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0) {
                char scrap[4096];
                done = read_stdin(scrap, std::min(count, sizeof scrap));
                if (done <= 0)
                    return;
            }
            count -= static_cast<std::size_t>(done);
        }
    }
};

input_device pipe_device(std::size_t buffer)
{
    static pipe_look look;
    look.buffer = buffer;
    look.sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (look.sink < 0 || pipe2(look.copy, O_CLOEXEC) != 0)
        return {read_stdin, buffer, {}};
    // Larger pipes mean fewer, longer looks; where the kernel refuses, the
    // sizes stay as they are.
    fcntl(look.copy[1], F_SETPIPE_SZ, static_cast<int>(large_read));
    fcntl(STDIN_FILENO, F_SETPIPE_SZ, static_cast<int>(large_read));
    return {[](char *into, std::size_t size) { return look.bring(into, size); }, large_read,
            [](std::size_t kept, std::size_t) { look.take(kept); }};
}

} // namespace

std::ptrdiff_t read_stdin(char *buffer, std::size_t size)
{
    ssize_t got;
    do
        got = read(STDIN_FILENO, buffer, size);
    while (got < 0 && errno == EINTR);
    return got;
}

void platform_start()
{
    // A reader that has gone away is an output error like any other: ignored.
    signal(SIGPIPE, SIG_IGN);
}

std::unique_ptr<line_source> standard_input()
{
    struct stat st;
    if (fstat(STDIN_FILENO, &st) != 0)
        return read_lines({read_stdin, BUFSIZ, {}}, BUFSIZ, true);
    std::size_t buffer = buffer_size(st);
    if (S_ISREG(st.st_mode) && lseek(STDIN_FILENO, 0, SEEK_CUR) >= 0)
        return read_lines(file_device(buffer), buffer, true);
    if (S_ISFIFO(st.st_mode))
        return read_lines(pipe_device(buffer), buffer, true);
    return read_lines({read_stdin, buffer, {}}, buffer, true); // a terminal, a socket, ...
}
