// linux/pause.cpp - the pause on Linux: one key, unechoed, and the terminal put back whatever
// happens.
//
// The pause is a small state machine over two flags:
//   waiting        from just before the pause's modes are first set until its key, a whole
//                  escape sequence included, has been read;
//   modes_changed  the terminal may hold modes other than the saved ones: set before the
//                  modes are changed, cleared only once the saved ones are back.
// What each way out and each signal does while the pause's handlers are installed:
//   the key, end of input   restore_modes.
//   ending signals          (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, the real-time ones,
//                           and 32 and 33, which the C library keeps for its threads)
//                           restore_modes, then the signal's default action: the program ends
//                           as the signal says.
//   stopping signals        (SIGTSTP, SIGTTIN, SIGTTOU) restore_modes, then the stop itself;
//                           once continued, or at once where the kernel discarded the stop (a
//                           process group that no shell controls, e.g. a program that leads
//                           its own session), resume_pause.
//   SIGCONT                 (fg, bg, a continue after the uncatchable SIGSTOP) resume_pause.
// resume_pause puts the pause's modes in force again when the program is in the foreground,
// whatever it believes the terminal holds: a shell may have changed it behind its back.  In
// the background the terminal is the shell's, and whatever is in force is the shell's.
// A signal inherited as ignored stays ignored, except SIGCONT: ignoring it does not keep the
// program from being continued, only from knowing it.
#include "platform.h"
#include "stdin.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <poll.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

namespace
{

constexpr char pause_text[] = "Druecken Sie eine beliebige Taste . . . ";

// Signals whose default action ends the program.  SIGKILL cannot be caught;
// the real-time signals and the C library's own two are added at run time.
constexpr int ending_signals[] = {
    SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,  SIGFPE,
    SIGUSR1, SIGSEGV, SIGUSR2,   SIGPIPE, SIGALRM,   SIGTERM, SIGXCPU, SIGXFSZ,
    SIGPROF, SIGSYS,  SIGVTALRM, SIGIO,   SIGSTKFLT, SIGPWR,
};
constexpr int stopping_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
// Kept by the C library for its threads (SIGRTMIN is above them): its
// sigaction and raise refuse them, yet their default action ends the program.
constexpr int library_signals[] = {32, 33};

constexpr char escape = '\x1b';
// Each further byte of an escape sequence comes within this many milliseconds
// or is not part of it; a person cannot type a second key that fast.
constexpr int escape_gap_ms = 100;
// More parameter bytes than any key sends: a longer run is not a key.
constexpr int longest_parameters = 32;

// The record the handlers work from: the modes from before the pause, the
// pause's own, and the two flags described above.
struct termios saved_modes, pause_modes;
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

void enter_pause_modes()
{
    modes_changed = 1; // first: a signal during the change must find it marked
    set_modes(pause_modes);
}

void restore_modes()
{
    if (modes_changed) {
        set_modes(saved_modes);
        modes_changed = 0;
    }
}

void resume_pause()
{
    if (!waiting)
        return;
    if (in_foreground())
        enter_pause_modes();
    else
        modes_changed = 0; // the shell has the terminal and its own modes in force
}

// The kernel's record of a signal's action as rt_sigaction reads and writes it
// on x86-64, arm64 and s390x, which is how 32 and 33 are reached.
struct kernel_action {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    std::uint64_t mask;
};

long kernel_sigaction(int sig, const kernel_action *action, kernel_action *previous)
{
    return syscall(SYS_rt_sigaction, sig, action, previous, sizeof(std::uint64_t));
}

void set_default(int sig)
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    if (sigaction(sig, &action, nullptr) != 0) { // one of the C library's own
        kernel_action plain = {};
        plain.handler = SIG_DFL;
        kernel_sigaction(sig, &plain, nullptr);
    }
}

// The handlers may interrupt any call that sets errno.
class errno_kept
{
  public:
    errno_kept() : saved_(errno) {}
    ~errno_kept()
    {
        errno = saved_;
    }
    errno_kept(const errno_kept &) = delete;
    errno_kept &operator=(const errno_kept &) = delete;

  private:
    int saved_;
};

// Holds every signal for as long as it lives, as a handler runs, so that the
// main line's steps of the state machine are as whole as the handlers' own.
class signals_held
{
  public:
    signals_held()
    {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &before_);
    }
    ~signals_held()
    {
        sigprocmask(SIG_SETMASK, &before_, nullptr);
    }
    signals_held(const signals_held &) = delete;
    signals_held &operator=(const signals_held &) = delete;

  private:
    sigset_t before_;
};

// Every handler runs with all signals held (but 32 and 33, which the C library
// never holds): one at a time, SIGTTOU included.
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
    errno_kept keep;
    restore_modes();
    set_default(sig);
    kill(getpid(), sig); // held until this handler returns, then its default action
}

void on_stopping(int sig)
{
    errno_kept keep;
    restore_modes();
    // Stop as the signal itself would, so that the shell shows the usual reason.
    set_default(sig);
    kill(getpid(), sig);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, sig);
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr); // the stop, unless the kernel discards it
    catch_signal(sig, on_stopping);
    resume_pause();
}

void on_continue(int)
{
    errno_kept keep;
    resume_pause();
}

// The handlers of the pause, installed for the pause and put back after it.
class pause_handlers
{
  public:
    pause_handlers()
    {
        changed_[SIGCONT] = sigaction(SIGCONT, nullptr, &previous_[SIGCONT]) == 0 &&
                            catch_signal(SIGCONT, on_continue);
        for (int sig : stopping_signals)
            install(sig, on_stopping);
        for (int sig : ending_signals)
            install(sig, on_ending);
        for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
            install(sig, on_ending);
        for (int sig : library_signals)
            install_past_library(sig);
    }
    ~pause_handlers()
    {
        for (int sig = 1; sig < NSIG; ++sig)
            if (changed_[sig])
                sigaction(sig, &previous_[sig], nullptr);
        for (int sig : library_signals)
            if (kernel_changed_[sig])
                kernel_sigaction(sig, &kernel_previous_[sig], nullptr);
    }
    pause_handlers(const pause_handlers &) = delete;
    pause_handlers &operator=(const pause_handlers &) = delete;

  private:
    // Where a signal is not ignored: one inherited as ignored stays ignored.
    void install(int sig, void (*handler)(int))
    {
        if (sigaction(sig, nullptr, &previous_[sig]) == 0 && previous_[sig].sa_handler != SIG_IGN)
            changed_[sig] = catch_signal(sig, handler);
    }

    // The kernel's record for SIGCONT, set just now through the C library with
    // its flags and its way back from a handler, copied with the handler
    // changed.  Where that record does not read as expected, nothing is done.
    void install_past_library(int sig)
    {
        kernel_action action;
        if (!changed_[SIGCONT] || kernel_sigaction(SIGCONT, nullptr, &action) != 0 ||
            action.handler != on_continue)
            return;
        kernel_action &previous = kernel_previous_[sig];
        if (kernel_sigaction(sig, nullptr, &previous) != 0 || previous.handler == SIG_IGN)
            return;
        action.handler = on_ending;
        kernel_changed_[sig] = kernel_sigaction(sig, &action, nullptr) == 0;
    }

    struct sigaction previous_[NSIG] = {};
    bool changed_[NSIG] = {};
    kernel_action kernel_previous_[NSIG] = {};
    bool kernel_changed_[NSIG] = {};
};

// One more byte of the key, if it comes in time.  Waiting is left to poll, so
// the terminal's modes stay the pause's.
bool next_byte(char &byte)
{
    struct pollfd input = {STDIN_FILENO, POLLIN, 0};
    int ready;
    while ((ready = poll(&input, 1, escape_gap_ms)) < 0 && errno == EINTR) {
    }
    return ready > 0 && read_stdin(&byte, 1) == 1;
}

// After ESC, the rest of the one key that sent it: CSI (ESC [) or SS3 (ESC O),
// each with parameter and intermediate bytes 0x20-0x3F and a final byte
// 0x40-0x7E; either of them behind a second ESC, as some terminals send Alt
// and such a key; or, as Alt and a plain key send it, ESC and one byte.
void read_rest_of_escape()
{
    char byte;
    if (!next_byte(byte))
        return;
    if (byte == escape && !next_byte(byte))
        return;
    if (byte != '[' && byte != 'O')
        return;
    for (int n = 0; n < longest_parameters && next_byte(byte); ++n)
        if (byte < 0x20 || byte > 0x3f)
            return;
}

void wait_for_key()
{
    pause_modes = saved_modes;
    pause_modes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    pause_modes.c_cc[VMIN] = 1;
    pause_modes.c_cc[VTIME] = 0;
    pause_handlers handlers;
    {
        signals_held held; // a stop and bg in between must not leave the pause's modes behind
        waiting = 1;
        resume_pause();
    }
    // In the background the read waits, stopped, until the program is brought
    // to the foreground, as any program's read of the terminal does.
    char key;
    if (read_stdin(&key, 1) == 1 && key == escape)
        read_rest_of_escape();
    waiting = 0;
    restore_modes();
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
