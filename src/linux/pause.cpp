// linux/pause.cpp - the pause on Linux: one key, unechoed, and the terminal put back whatever
// happens.
//
// The pause is a small state machine over two flags:
//   waiting        from just before the pause's modes are first set until its key has been
//                  read whole;
//   modes_changed  the terminal may hold the pause's modes: set before they are set, cleared
//                  once the saved modes are back or the terminal is found to be the shell's.
// restore_modes puts the saved modes back where modes_changed is set: always in the
// foreground; in the background only where the terminal holds exactly the pause's modes,
// since a shell that has taken the terminal back may have set modes of its own (bash does
// after a SIGSTOP), and those are never the program's to change.
// resume_pause, while the pause waits: in the foreground the pause's modes, whatever the
// program believes the terminal holds (a shell may have changed it behind its back); in the
// background restore_modes, so that where a shell set none (dash), its prompt echoes at once.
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
//   SIGCONT                 (fg, bg, a continue after SIGSTOP) resume_pause.
//   SIGSTOP                 cannot be caught: the pause's modes stay in force until a shell
//                           sets its own or SIGCONT comes.
// A signal inherited as ignored stays ignored, except SIGCONT: ignoring it does not keep the
// program from being continued, only from knowing it.
//
// One key is what one key press sends.  A byte is read only while the bytes so far are not
// yet a whole key, each after the first within escape_gap_ms; nothing after the key is read.
//   a UTF-8 lead byte    its character, as many bytes as the lead says (in every locale).
//   any other byte       the key, ESC excepted.
//   ESC alone            the Escape key, once nothing has followed within the gap.
//   ESC [                CSI: parameter bytes 0x30-0x3F, intermediate bytes 0x20-0x2F, a
//                        final byte 0x40-0x7E; or rxvt's '$' where an intermediate would
//                        stand (its Shift keys); or the Linux console's ESC [ [ and a letter.
//   ESC O                SS3: parameter bytes, then a final byte.
//   ESC and another key  Alt and that key: a character, CSI, SS3, or Escape itself.
// A byte that cannot belong to the key ends it.  A terminal's input cannot be looked at
// without being taken, so that byte has been read by then and goes with the key; it only
// comes where the bytes so far were not a whole key as a terminal sends it.
#include "linux/stdin.h"
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <poll.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

namespace
{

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

constexpr unsigned char escape = 0x1b;
// Each further byte of a key comes within this many milliseconds or is not
// part of it: a terminal sends a key's bytes at once, and this leaves room for
// a slow connection.  A key typed this soon after Escape is Alt and that key.
constexpr int escape_gap_ms = 100;
// More parameter and intermediate bytes than any key sends: a longer run is not a key.
constexpr int longest_parameters = 32;

// The lead bytes of UTF-8, how many bytes follow each, and the range the
// first of those must lie in (no overlong forms, no surrogates, nothing past
// U+10FFFF); every later one lies in 0x80-0xBF.
struct utf8_lead {
    unsigned char first, last;
    int following;
    unsigned char low, high;
};
constexpr utf8_lead utf8_leads[] = {
    {0xc2, 0xdf, 1, 0x80, 0xbf}, {0xe0, 0xe0, 2, 0xa0, 0xbf}, {0xe1, 0xec, 2, 0x80, 0xbf},
    {0xed, 0xed, 2, 0x80, 0x9f}, {0xee, 0xef, 2, 0x80, 0xbf}, {0xf0, 0xf0, 3, 0x90, 0xbf},
    {0xf1, 0xf3, 3, 0x80, 0xbf}, {0xf4, 0xf4, 3, 0x80, 0x8f},
};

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

// Whether the terminal holds exactly the modes the pause set: then no one has
// set others since.
bool holds_pause_modes()
{
    struct termios now;
    return tcgetattr(STDIN_FILENO, &now) == 0 && now.c_iflag == pause_modes.c_iflag &&
           now.c_oflag == pause_modes.c_oflag && now.c_cflag == pause_modes.c_cflag &&
           now.c_lflag == pause_modes.c_lflag &&
           std::memcmp(now.c_cc, pause_modes.c_cc, sizeof now.c_cc) == 0;
}

// In the background a shell could still set its modes between the look and
// the change: no call sets modes only where they are unchanged.
void restore_modes()
{
    if (!modes_changed)
        return;
    if (in_foreground() || holds_pause_modes())
        set_modes(saved_modes);
    modes_changed = 0;
}

void resume_pause()
{
    if (!waiting)
        return;
    if (in_foreground())
        enter_pause_modes();
    else
        restore_modes();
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

// The key's first byte, however long it takes.  The read comes first, so that
// in the background it stops the program (SIGTTIN) as any read of the terminal
// does.  Where the terminal was left non-blocking it says EAGAIN instead of
// waiting: then poll waits for input, or a signal, before the next try.
bool first_byte(unsigned char &byte)
{
    for (;;) {
        char got;
        std::ptrdiff_t count = read_stdin(&got, 1);
        if (count == 1) {
            byte = static_cast<unsigned char>(got);
            return true;
        }
        if (count == 0 || errno != EAGAIN)
            return false;
        struct pollfd input = {STDIN_FILENO, POLLIN, 0};
        poll(&input, 1, -1); // an error or a hang-up is the read's to report
    }
}

// One more byte of the key, if it comes in time.  Waiting is left to poll, so
// the terminal's modes stay the pause's, and a non-blocking terminal waits too.
bool next_byte(unsigned char &byte)
{
    struct pollfd input = {STDIN_FILENO, POLLIN, 0};
    int ready;
    while ((ready = poll(&input, 1, escape_gap_ms)) < 0 && errno == EINTR) {
    }
    char got;
    if (ready <= 0 || read_stdin(&got, 1) != 1)
        return false;
    byte = static_cast<unsigned char>(got);
    return true;
}

// After a byte that may lead a UTF-8 character, the rest of that character.
// A byte that cannot continue it has been read all the same; where that byte
// leads a character of its own, the rest of that one goes too, so that no
// part of a character is left for the next reader.
void read_rest_of_character(unsigned char lead)
{
    for (const utf8_lead &kind : utf8_leads) {
        if (lead < kind.first || lead > kind.last)
            continue;
        unsigned char byte;
        for (int n = 0; n < kind.following; ++n) {
            if (!next_byte(byte))
                return;
            unsigned char low = n == 0 ? kind.low : 0x80, high = n == 0 ? kind.high : 0xbf;
            if (byte < low || byte > high) {
                read_rest_of_character(byte);
                return;
            }
        }
        return;
    }
}

// After ESC [ (CSI) or ESC O (SS3), the rest of the sequence.  Nothing more
// after the bracket or the O is Alt and that key.
void read_rest_of_sequence(bool csi)
{
    unsigned char byte;
    if (!next_byte(byte))
        return;
    if (csi && byte == '[') { // the Linux console's F1-F5
        next_byte(byte);
        return;
    }
    bool parameters = true; // no intermediate byte yet
    for (int n = 0; n < longest_parameters; ++n) {
        if ((byte >= 0x40 && byte <= 0x7e) || (csi && byte == '$'))
            return;
        if (csi && byte >= 0x20 && byte <= 0x2f) {
            parameters = false;
        } else if (!parameters || byte < 0x30 || byte > 0x3f) {
            read_rest_of_character(byte); // not the sequence's: taken whole where it leads one
            return;
        }
        if (!next_byte(byte))
            return;
    }
}

// After ESC, the rest of the key: none (Escape), a sequence, or the key that
// Alt was held with.  After a second ESC only a sequence can follow; any other
// byte there is read all the same, and taken whole where it leads a character.
void read_rest_of_escape(bool after_alt)
{
    unsigned char byte;
    if (!next_byte(byte))
        return;
    if (byte == '[' || byte == 'O')
        read_rest_of_sequence(byte == '[');
    else if (byte == escape && !after_alt)
        read_rest_of_escape(true);
    else
        read_rest_of_character(byte);
}

void read_key()
{
    unsigned char first;
    if (!first_byte(first))
        return;
    if (first == escape)
        read_rest_of_escape(false);
    else
        read_rest_of_character(first);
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
    read_key();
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
