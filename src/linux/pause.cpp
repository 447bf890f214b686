// linux/pause.cpp - the pause on Linux: one key, unechoed, and the terminal put back whatever
// happens; docs/design.md ("The pause on Linux") says what each signal does to it.
//
// The handlers only note which signal came; the signals they catch stay held but inside the
// wait for input, which ppoll opens atomically, so none falls between a look and the wait.
// Only faults, SIGABRT, 32 and 33 cannot wait for the main line: their handler puts back.
// Where a key ends is key_reader's to say; this file waits for its bytes.
#include "key_reader.h"
#include "linux/stdin.h"
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

namespace
{

// Noted, then acted on by the main line: those whose default action ends or stops the program
// (the real-time ones are added at run time), and SIGCONT.
constexpr int noted_signals[] = {SIGHUP,  SIGINT,    SIGQUIT,   SIGTRAP, SIGUSR1, SIGUSR2, SIGPIPE,
                                 SIGALRM, SIGTERM,   SIGXCPU,   SIGXFSZ, SIGPROF, SIGSYS,  SIGIO,
                                 SIGPWR,  SIGSTKFLT, SIGVTALRM, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};
constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int library_signals[] = {32, 33};

// A terminal sends a key's bytes at once; this leaves room for a slow connection.  A key typed
// this soon after Escape is Alt and that key.
constexpr int escape_gap_ms = 100;

struct termios saved_modes, pause_modes; // before the pause; as the pause last set them
volatile sig_atomic_t modes_changed = 0; // set before the pause's modes are, cleared once put back
constexpr tcflag_t key_flags = ICANON | ECHO; // with VMIN and VTIME, what the pause changes
sigset_t caught, open_mask;                   // the signals noted; the mask from before the pause

// The kernel's record of a signal's action on x86-64, arm64 and s390x.  glibc's sigaction
// refuses 32 and 33, so the record it sets for SIGSEGV (with its return routine) is copied to
// them, or nothing is where that record does not read back as expected.
struct kernel_action {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    std::uint64_t mask;
};

// Each signal during the pause: whether it came, and what the pause changed, to be put
// back after it.
struct signal_state {
    volatile sig_atomic_t came;    // noted by the handler, not yet acted on
    bool changed;                  // set with sigaction ...
    struct sigaction previous;     // ... over this
    bool kernel_changed;           // set with the kernel's own call (32 and 33) ...
    kernel_action kernel_previous; // ... over this
};
signal_state signals[NSIG];

void note(int sig)
{
    signals[sig].came = 1;
}

// A terminal that is not the controlling one has no foreground to lose.
bool in_foreground()
{
    pid_t owner = tcgetpgrp(STDIN_FILENO);
    return owner < 0 || owner == getpgrp();
}

// Also called by the fault handler.  In the background a shell could still set its modes
// between the look and the change: no call sets modes only where they are unchanged.
void restore_modes()
{
    struct termios now;
    if (!modes_changed || tcgetattr(STDIN_FILENO, &now) != 0)
        return;
    if (in_foreground() ||
        (now.c_iflag == pause_modes.c_iflag && now.c_oflag == pause_modes.c_oflag &&
         now.c_cflag == pause_modes.c_cflag && now.c_lflag == pause_modes.c_lflag &&
         std::memcmp(now.c_cc, pause_modes.c_cc, sizeof now.c_cc) == 0)) {
        now.c_lflag = (now.c_lflag & ~key_flags) | (saved_modes.c_lflag & key_flags);
        now.c_cc[VMIN] = saved_modes.c_cc[VMIN];
        now.c_cc[VTIME] = saved_modes.c_cc[VTIME];
        tcsetattr(STDIN_FILENO, TCSANOW, &now); // SIGTTOU is held: this works from the background
    }
    modes_changed = 0;
}

void resume()
{
    if (!in_foreground())
        return restore_modes();
    struct termios now;
    if (tcgetattr(STDIN_FILENO, &now) != 0)
        return;
    now.c_lflag &= ~key_flags;
    now.c_cc[VMIN] = 1;
    now.c_cc[VTIME] = 0;
    modes_changed = 1; // first: a fault during the change must find it marked
    pause_modes = now;
    tcsetattr(STDIN_FILENO, TCSANOW, &now);
}

// Every handler runs with all signals held: one at a time.
bool catch_signal(int sig, void (*handler)(int), int flags = 0)
{
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigfillset(&action.sa_mask);
    return sigaction(sig, &action, nullptr) == 0;
}

void act_on_signals()
{
    for (int sig = 1; sig < NSIG; ++sig) {
        if (!signals[sig].came)
            continue;
        signals[sig].came = 0;
        if (sig != SIGCONT) {
            restore_modes();
            signal(sig, SIG_DFL);
            raise(sig); // held until it is let through just below
            sigset_t just_this;
            sigemptyset(&just_this);
            sigaddset(&just_this, sig);
            sigprocmask(SIG_UNBLOCK, &just_this, nullptr); // the end, or a stop
            sigprocmask(SIG_BLOCK, &just_this, nullptr);   // continued, or the stop discarded
            catch_signal(sig, note);
        }
        resume();
    }
}

void on_fault(int sig)
{
    restore_modes();
    kill(getpid(), sig); // held until the handler returns, then the default action (SA_RESETHAND)
}

long kernel_sigaction(int sig, const kernel_action *action, kernel_action *previous)
{
    return syscall(SYS_rt_sigaction, sig, action, previous, sizeof(std::uint64_t));
}

bool install(int sig, void (*handler)(int), int flags = 0)
{
    signal_state &state = signals[sig];
    return state.changed =
               sigaction(sig, nullptr, &state.previous) == 0 && catch_signal(sig, handler, flags);
}

// Where it is not ignored: a signal inherited as ignored stays ignored.  SIGCONT is caught all
// the same: ignoring it never keeps a program from being continued, only from knowing it.
void install_noted(int sig)
{
    struct sigaction now;
    if ((sig == SIGCONT || (sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_IGN)) &&
        install(sig, note))
        sigaddset(&caught, sig);
}

void install_handlers()
{
    sigemptyset(&caught);
    for (int sig : noted_signals)
        install_noted(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        install_noted(sig);
    sigprocmask(SIG_BLOCK, &caught, &open_mask); // one that came meanwhile is noted
    for (int sig : fault_signals)
        install(sig, on_fault, static_cast<int>(SA_RESETHAND));
    kernel_action fault;
    if (signals[SIGSEGV].changed && kernel_sigaction(SIGSEGV, nullptr, &fault) == 0 &&
        fault.handler == on_fault)
        for (int sig : library_signals) {
            signal_state &state = signals[sig];
            state.kernel_changed = kernel_sigaction(sig, nullptr, &state.kernel_previous) == 0 &&
                                   state.kernel_previous.handler != SIG_IGN &&
                                   kernel_sigaction(sig, &fault, nullptr) == 0;
        }
}

void remove_handlers()
{
    for (int sig = 1; sig < NSIG; ++sig) {
        signal_state &state = signals[sig];
        if (state.came) // noted after the key: the signal's own action, now that it can
            raise(sig);
        state.came = 0;
        if (state.changed)
            sigaction(sig, &state.previous, nullptr);
        if (state.kernel_changed)
            kernel_sigaction(sig, &state.kernel_previous, nullptr);
    }
    sigprocmask(SIG_SETMASK, &open_mask, nullptr);
}

// The next byte, waited for at most timeout_ms (-1: as long as it takes) with the signals open.
// In the background the read comes first: it stops the program (SIGTTIN) as any read of the
// terminal does.  In the foreground it follows ppoll, so it finds its byte waiting, on a
// terminal left non-blocking too.
bool next_byte(unsigned char &byte, int timeout_ms)
{
    for (;;) {
        act_on_signals();
        if (in_foreground()) {
            struct pollfd input = {STDIN_FILENO, POLLIN, 0};
            struct timespec limit = {timeout_ms / 1000, timeout_ms % 1000 * 1000000L};
            int ready = ppoll(&input, 1, timeout_ms < 0 ? nullptr : &limit, &open_mask);
            if (ready == 0)
                return false;
            if (ready < 0 && errno == EINTR)
                continue;
        }
        sigprocmask(SIG_SETMASK, &open_mask, nullptr);
        ssize_t got = read(STDIN_FILENO, &byte, 1);
        int error = errno;
        sigprocmask(SIG_BLOCK, &caught, nullptr);
        if (got == 1)
            return true;
        if (got == 0 || (error != EINTR && error != EAGAIN))
            return false;
    }
}

// What follows a key is looked at by reading all that has arrived, and what the key does not take
// is typed back (TIOCSTI) behind it, in order: a terminal has no look without a read.  Only where
// the kernel lets this program type back (a probe with no byte fails with EFAULT, not EIO or
// EPERM), and only what fits in one key: a paste's rest is not read at all.
class terminal_bytes : public key_bytes
{
  public:
    bool next(unsigned char &byte, key_wait wait) override
    {
        if (taken_ < held_) {
            byte = held_bytes_[taken_++];
            return true;
        }
        return next_byte(byte, wait == key_wait::any_time ? -1
                               : wait == key_wait::gap    ? escape_gap_ms
                                                          : 0);
    }

    bool arrived(unsigned char &byte, int ahead) override
    {
        if (taken_ == held_ && !hold())
            return false;
        if (taken_ + ahead >= held_)
            return false;
        byte = held_bytes_[taken_ + ahead];
        return true;
    }

    void give_back()
    {
        for (; taken_ < held_; ++taken_)
            ioctl(STDIN_FILENO, TIOCSTI, &held_bytes_[taken_]);
    }

  private:
    bool hold()
    {
        int waiting = 0;
        if (!in_foreground() || ioctl(STDIN_FILENO, FIONREAD, &waiting) != 0 || waiting <= 0 ||
            waiting > longest_key || !can_type_back())
            return false;
        // The signals open, as in next_byte: should another reader have taken the bytes since,
        // the read waits, and a signal can still end it.
        sigprocmask(SIG_SETMASK, &open_mask, nullptr);
        ssize_t got = read(STDIN_FILENO, held_bytes_, static_cast<std::size_t>(waiting));
        sigprocmask(SIG_BLOCK, &caught, nullptr);
        held_ = got > 0 ? static_cast<int>(got) : 0;
        taken_ = 0;
        return held_ > 0;
    }

    static bool can_type_back()
    {
        return ioctl(STDIN_FILENO, TIOCSTI, nullptr) != 0 && errno == EFAULT;
    }

    unsigned char held_bytes_[longest_key];
    int held_ = 0, taken_ = 0; // bytes read ahead; of those, taken by the key
};

void wait_for_key()
{
    install_handlers();
    resume();
    terminal_bytes bytes;
    read_key(bytes);
    bytes.give_back(); // in the pause's modes: not echoed
    restore_modes();   // the signals are still held: none can stop the program in between
    remove_handlers();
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
