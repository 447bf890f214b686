// pause_linux.cpp - the pause on Linux: one key, unechoed, and the terminal put back whatever
// happens.
#include "platform.h"
#include "stdin_linux.h"

#include <cerrno>
#include <csignal>
#include <iostream>
#include <termios.h>
#include <unistd.h>

namespace
{

constexpr char pause_text[] = "Druecken Sie eine beliebige Taste . . . ";

// Signals whose default action ends the program; during the pause each one
// puts the terminal back first.  SIGKILL cannot be caught, and the
// real-time signals are added at run time.
constexpr int ending_signals[] = {
    SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,  SIGFPE,
    SIGUSR1, SIGSEGV, SIGUSR2,   SIGPIPE, SIGALRM,   SIGTERM, SIGXCPU, SIGXFSZ,
    SIGPROF, SIGSYS,  SIGVTALRM, SIGIO,   SIGSTKFLT, SIGPWR,
};
// Signals that stop the program: the terminal is put back before it stops.
constexpr int stopping_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// The terminal's modes from before the pause, and the pause's own made from them.
struct termios saved_modes, pause_modes;
// Whether the pause waits for its key, and whether its modes are in force:
// what the handlers need to know.
volatile sig_atomic_t waiting = 0;
volatile sig_atomic_t modes_changed = 0;

// A terminal that is not the controlling one has no foreground to lose.
bool in_foreground()
{
    pid_t owner = tcgetpgrp(STDIN_FILENO);
    return owner < 0 || owner == getpgrp();
}

// Sets the terminal's modes with SIGTTOU held: from the background (the shell
// may already have taken the terminal back) a plain tcsetattr would stop the
// program.
void set_modes(const struct termios &modes)
{
    sigset_t ttou, before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &before);
    while (tcsetattr(STDIN_FILENO, TCSANOW, &modes) != 0 && errno == EINTR) {
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

void put_back()
{
    if (modes_changed) {
        set_modes(saved_modes);
        modes_changed = 0;
    }
}

// Only in the foreground: in the background the terminal is the shell's.
void take_over()
{
    if (waiting && !modes_changed && in_foreground()) {
        set_modes(pause_modes);
        modes_changed = 1;
    }
}

// Every handler runs with all signals held: one at a time, SIGTTOU included.
bool catch_signal(int sig, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigfillset(&action.sa_mask);
    return sigaction(sig, &action, nullptr) == 0;
}

void on_ending(int sig)
{
    put_back();
    signal(sig, SIG_DFL);
    raise(sig); // delivered, with its default action, once this handler returns
}

void on_stopping(int sig)
{
    put_back();
    // Stop as the signal would have stopped the program, so the shell shows
    // the usual reason; the handler goes on from here once continued.
    signal(sig, SIG_DFL);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, sig);
    raise(sig);
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    catch_signal(sig, on_stopping);
}

// Continued (after a stop, or by `fg` or `bg`): the pause's modes again, made
// from the modes saved before it, whatever the shell left.
void on_continue(int)
{
    take_over();
}

// The handlers of the pause, installed where a signal is not ignored: a
// signal that was inherited as ignored stays ignored.
class pause_handlers
{
  public:
    pause_handlers()
    {
        for (int sig : ending_signals)
            install(sig, on_ending);
        for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
            install(sig, on_ending);
        for (int sig : stopping_signals)
            install(sig, on_stopping);
        install(SIGCONT, on_continue);
    }
    ~pause_handlers()
    {
        for (int sig = 1; sig < NSIG; ++sig)
            if (changed_[sig])
                sigaction(sig, &previous_[sig], nullptr);
    }
    pause_handlers(const pause_handlers &) = delete;
    pause_handlers &operator=(const pause_handlers &) = delete;

  private:
    void install(int sig, void (*handler)(int))
    {
        if (sigaction(sig, nullptr, &previous_[sig]) == 0 && previous_[sig].sa_handler != SIG_IGN)
            changed_[sig] = catch_signal(sig, handler);
    }

    struct sigaction previous_[NSIG] = {};
    bool changed_[NSIG] = {};
};

void wait_for_key()
{
    pause_modes = saved_modes;
    pause_modes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    pause_modes.c_cc[VMIN] = 1;
    pause_modes.c_cc[VTIME] = 0;
    pause_handlers handlers;
    waiting = 1;
    take_over();
    // In the background the read waits, stopped, until the program is brought
    // to the foreground, as any program's read of the terminal does.
    char key[32];
    std::ptrdiff_t got = read_stdin(key, sizeof key);
    waiting = 0;
    if (got > 0 && key[0] == '\x1b' && modes_changed) {
        // The rest of an escape sequence may come a moment later: it is part
        // of the key, not input for whatever runs next.
        struct termios rest = pause_modes;
        rest.c_cc[VMIN] = 0;
        rest.c_cc[VTIME] = 1; // a tenth of a second
        set_modes(rest);
        while (read_stdin(key, sizeof key) > 0) {
        }
    }
    put_back();
}

} // namespace

void platform_pause()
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
