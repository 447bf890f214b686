// console_linux.cpp - standard input, the pause and the sine on Linux.
#include "console.h"
#include "score.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <iostream>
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

std::size_t bytes_left()
{
    struct stat st;
    off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
    if (fstat(STDIN_FILENO, &st) != 0 || at < 0 || st.st_size <= at)
        return 0;
    return static_cast<std::size_t>(st.st_size - at);
}

void seek_back(std::size_t count)
{
    lseek(STDIN_FILENO, -static_cast<off_t>(count), SEEK_CUR);
}

std::ptrdiff_t read_stdin(char *buffer, std::size_t size)
{
    ssize_t got;
    do
        got = read(STDIN_FILENO, buffer, size);
    while (got < 0 && errno == EINTR);
    return got;
}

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

void console_start()
{
    // A reader that has gone away is an output error like any other: ignored.
    signal(SIGPIPE, SIG_IGN);
}

input console_input()
{
    input in;
    in.fetch = read_stdin;
    in.strip_cr = true;
    in.buffer_size = BUFSIZ;
    struct stat st;
    if (fstat(STDIN_FILENO, &st) != 0)
        return in;
    in.buffer_size = buffer_size(st);
    if (S_ISREG(st.st_mode) && lseek(STDIN_FILENO, 0, SEEK_CUR) >= 0) {
        in.give_back = seek_back;
        in.left = bytes_left;
    }
    return in;
}

void console_pause()
{
    std::cout << pause_text;
    std::cout.flush();
    if (tcgetattr(STDIN_FILENO, &saved_modes) == 0) {
        wait_for_key();
    } else {
        char byte;
        read_stdin(&byte, 1);
    }
    std::cout << '\n';
    std::cout.flush();
}

double platform_sine(double x)
{
    return std::sin(x);
}
