// platform_linux.cpp - standard input, standard output and the pause on Linux.
#include "platform.h"

#include "mapped_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <streambuf>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace
{

constexpr char pause_text[] = "Druecken Sie eine beliebige Taste . . . ";
constexpr int pause_signals[] = {SIGINT, SIGTERM, SIGHUP};

// glibc gives standard input a buffer of the device's block size, at most BUFSIZ.
std::size_t buffer_size(const struct stat &st)
{
    if (st.st_blksize > 0 && st.st_blksize < BUFSIZ)
        return static_cast<std::size_t>(st.st_blksize);
    return BUFSIZ;
}

std::ptrdiff_t read_stdin(char *buffer, std::size_t size)
{
    ssize_t got;
    do
        got = read(STDIN_FILENO, buffer, size);
    while (got < 0 && errno == EINTR);
    return got;
}

// Standard output through write(2), so that a name read in place goes straight
// from its mapping.  Where the kernel finds a page of it gone (the file was cut
// meanwhile), touching the page has the SIGBUS handler put zeros there, and the
// write is tried once more.
class fd_output : public std::streambuf
{
  public:
    explicit fd_output(int fd) : fd_(fd)
    {
        setp(buffer_, buffer_ + sizeof buffer_);
    }

  protected:
    int_type overflow(int_type c) override
    {
        if (!flush_buffer())
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(const char *text, std::streamsize count) override
    {
        auto size = static_cast<std::size_t>(count);
        if (count <= epptr() - pptr()) {
            std::memcpy(pptr(), text, size);
            pbump(static_cast<int>(count));
            return count;
        }
        return flush_buffer() && write_all(text, size) ? count : 0;
    }

    int sync() override
    {
        return flush_buffer() ? 0 : -1;
    }

  private:
    bool flush_buffer()
    {
        bool ok = write_all(pbase(), static_cast<std::size_t>(pptr() - pbase()));
        setp(buffer_, buffer_ + sizeof buffer_);
        return ok;
    }

    bool write_all(const char *text, std::size_t size)
    {
        const char *touched = nullptr;
        while (size > 0) {
            ssize_t done = write(fd_, text, size);
            if (done > 0) {
                text += done;
                size -= static_cast<std::size_t>(done);
            } else if (done < 0 && errno == EFAULT && touched != text) {
                touched = text;
                static_cast<void>(*static_cast<const volatile char *>(text));
            } else if (!(done < 0 && errno == EINTR)) {
                return false;
            }
        }
        return true;
    }

    int fd_;
    char buffer_[4096];
};

// The terminal's settings from before the pause, for the signal handler to put back.
struct termios saved_modes;

void restore_and_die(int sig)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
    signal(sig, SIG_DFL);
    raise(sig); // delivered with its default action once this handler returns
}

void wait_for_key()
{
    struct termios raw = saved_modes;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;

    struct sigaction action = {};
    action.sa_handler = restore_and_die;
    sigemptyset(&action.sa_mask);
    for (int sig : pause_signals)
        sigaddset(&action.sa_mask, sig);
    struct sigaction previous[std::size(pause_signals)];
    for (std::size_t i = 0; i < std::size(pause_signals); ++i)
        sigaction(pause_signals[i], &action, &previous[i]);

    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
        // One read takes the whole key, escape sequences included.
        char key[32];
        read_stdin(key, sizeof key);
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
    }

    for (std::size_t i = 0; i < std::size(pause_signals); ++i)
        sigaction(pause_signals[i], &previous[i], nullptr);
}

} // namespace

void platform_start()
{
    // A reader that has gone away is an output error like any other: ignored.
    signal(SIGPIPE, SIG_IGN);
}

std::unique_ptr<line_source> standard_input()
{
    struct stat st;
    if (fstat(STDIN_FILENO, &st) != 0)
        return buffered_source(read_stdin, BUFSIZ, true);
    // A regular file with bytes left is read in place.  One that is empty now,
    // or a kernel file that tells no size, is read as a pipe is.
    off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
    if (S_ISREG(st.st_mode) && at >= 0 && st.st_size > at)
        return mapped_file_source(STDIN_FILENO, buffer_size(st), read_stdin);
    return buffered_source(read_stdin, buffer_size(st), true);
}

std::ostream &standard_output()
{
    static fd_output buffer(STDOUT_FILENO);
    static std::ostream out(&buffer);
    return out;
}

void platform_pause(std::ostream &out)
{
    out << pause_text;
    out.flush();
    if (tcgetattr(STDIN_FILENO, &saved_modes) == 0) {
        wait_for_key();
    } else {
        char byte;
        read_stdin(&byte, 1);
    }
    out << '\n';
    out.flush();
}
