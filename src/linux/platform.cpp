// linux/platform.cpp - standard input on Linux: a regular file in large reads, anything else
// in the C library's own fetches.
#include "platform.h"

#include "linux/line_reader.h"
#include "linux/stdin.h"

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// How much of a regular file one read takes: fewer system calls for a long name.
constexpr std::size_t large_read = std::size_t{1} << 20;

// glibc gives standard input a buffer of the device's block size, at most BUFSIZ.
std::size_t buffer_size(const struct stat &st)
{
    if (st.st_blksize > 0 && st.st_blksize < BUFSIZ)
        return static_cast<std::size_t>(st.st_blksize);
    return BUFSIZ;
}

// Pipes, terminals, sockets, devices: each read is one fetch of the buffer,
// so the input is left exactly where the C library's fetches leave it.
class plain_input : public byte_input
{
  public:
    std::ptrdiff_t read(char *buffer, std::size_t size) override
    {
        return read_stdin(buffer, size);
    }
};

// A regular file is read a megabyte at a time, straight into the name.  What
// buffer-sized fetches would not have taken is given back by setting the
// offset from where the read ended.  Where another process shares the open
// file and has read meanwhile (the offset is not where this read alone would
// have put it, just after the read or at the give-back), the bytes past it
// are that reader's, and seeking back would hand them out twice, so the rest
// of the read is dropped instead.  (A read by the other process in the moment
// between the give-back's check and its seek still gets past this: no call
// moves the offset back only if it has not moved.)
class file_input : public byte_input
{
  public:
    std::ptrdiff_t read(char *buffer, std::size_t size) override
    {
        off_t start = lseek(STDIN_FILENO, 0, SEEK_CUR);
        std::ptrdiff_t got = read_stdin(buffer, size);
        off_t end = got > 0 ? lseek(STDIN_FILENO, 0, SEEK_CUR) : -1;
        read_end_ = start >= 0 && end == start + got ? end : -1;
        return got;
    }

    std::size_t max_read() const override
    {
        return large_read;
    }

    void give_back(std::size_t consumed, std::size_t got) override
    {
        if (consumed == got || read_end_ < 0 || lseek(STDIN_FILENO, 0, SEEK_CUR) != read_end_)
            return;
        lseek(STDIN_FILENO, read_end_ - static_cast<off_t>(got - consumed), SEEK_SET);
    }

  private:
    off_t read_end_ = -1; // where the last read left the offset; -1: not its own
};

} // namespace

void platform_start()
{
    // A reader that has gone away, and a write past the file-size limit, are
    // output errors like any other (EPIPE, EFBIG): ignored, not the end.  The
    // output stream stays failed after its first error, unlike C's stdio,
    // which tries each later write again: so what got out is the start of the
    // output, never one with a piece missing, even where a later write would
    // have gone through (a non-blocking standard output that was full).
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

std::unique_ptr<line_source> standard_input()
{
    struct stat st;
    if (fstat(STDIN_FILENO, &st) != 0)
        return read_lines(std::make_unique<plain_input>(), BUFSIZ, true);
    std::size_t buffer = buffer_size(st);
    if (S_ISREG(st.st_mode) && lseek(STDIN_FILENO, 0, SEEK_CUR) >= 0)
        return read_lines(std::make_unique<file_input>(), buffer, true);
    return read_lines(std::make_unique<plain_input>(), buffer, true);
}
