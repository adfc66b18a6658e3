#include "signals.h"

#include "raw_terminal.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_caught = 0; // the first ending signal, 0 before one came
volatile sig_atomic_t g_sleeping = 0;
volatile sig_atomic_t g_resized = 0;
sigset_t g_sleep_mask; // the mask in force while sleeping: SIGWINCH let through

const int k_ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT};
// How long a library call may go on after an ending signal before the monitor ends without
// it: a driver that answers takes microseconds.
const unsigned k_grace_seconds = 1;

// Async-signal-safe only: the library may be in any state, so it is left as it is.
[[noreturn]] void end_at_once(int signal) {
    restore_terminal_from_signal();
    _exit(128 + signal);
}

void note_signal(int signal) {
    if (g_sleeping != 0) {
        if (g_caught == 0) {
            g_caught = signal; // the main loop ends at its next look
        }
        return;
    }
    // Inside a library call, which waits on the driver as long as it says busy.
    if (g_caught != 0) {
        end_at_once(g_caught); // a second one: the user is not waiting
    }
    g_caught = signal;
    alarm(k_grace_seconds);
}

void grace_over(int signal) {
    end_at_once(g_caught != 0 ? g_caught : signal); // an alarm of someone else's ends it too
}

void note_resize(int) {
    g_resized = 1;
}

// Ctrl-Z, or kill -TSTP: the terminal as it was, then the stop SIGTSTP would have made.
void suspend(int) {
    const int saved_errno = errno;
    restore_terminal_from_signal();
    struct sigaction own, stop;
    memset(&stop, 0, sizeof stop);
    stop.sa_handler = SIG_DFL;
    sigaction(SIGTSTP, &stop, &own);
    sigset_t tstp, before;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, &before);
    raise(SIGTSTP); // stopped here until continued (fg)
    sigprocmask(SIG_SETMASK, &before, nullptr);
    sigaction(SIGTSTP, &own, nullptr);
    // Continued, or never stopped: the kernel drops the stop in a process group no shell
    // controls (an orphaned one).
    resume_terminal_from_signal();
    g_resized = 1;
    errno = saved_errno;
}

// Continued: the view's settings again, and all of it drawn anew (the shell has written over
// it), as after a resize.
void resume(int) {
    const int saved_errno = errno;
    resume_terminal_from_signal();
    g_resized = 1;
    errno = saved_errno;
}

} // namespace

void catch_ending_signals() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    for (int s : k_ending_signals) {
        sigaddset(&action.sa_mask, s); // one handler at a time, so the first one is kept
    }
    // Restarted: a read or write of the library's or the view's goes on after one.
    action.sa_flags = SA_RESTART;
    for (int s : k_ending_signals) {
        sigaction(s, &action, nullptr);
    }
    action.sa_handler = grace_over;
    sigaction(SIGALRM, &action, nullptr);

    action.sa_handler = note_resize;
    sigaction(SIGWINCH, &action, nullptr);
    action.sa_handler = suspend;
    sigaction(SIGTSTP, &action, nullptr);
    action.sa_handler = resume;
    sigaction(SIGCONT, &action, nullptr);
    sigset_t resize;
    sigemptyset(&resize);
    sigaddset(&resize, SIGWINCH);
    sigprocmask(SIG_BLOCK, &resize, &g_sleep_mask);
    sigdelset(&g_sleep_mask, SIGWINCH);
}

bool ending_signal_caught() {
    return g_caught != 0;
}

int ending_signal() {
    return g_caught;
}

void library_call_after_end() {
    if (g_caught != 0) {
        alarm(k_grace_seconds);
    }
}

bool take_resize() {
    const bool resized = g_resized != 0;
    g_resized = 0;
    return resized;
}

bool resize_pending() {
    return g_resized != 0;
}

bool sleep_until(const timespec& deadline, int fd) {
    // A signal that comes between the look and ppoll wakes nothing, but the wait ends at the
    // deadline, at most a field away, and the look comes again.
    g_sleeping = 1;
    bool ready = false;
    for (;;) {
        if (g_caught != 0 || g_resized != 0) {
            break;
        }
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long left = (static_cast<long long>(deadline.tv_sec) - now.tv_sec) * 1000000000LL +
                         (deadline.tv_nsec - now.tv_nsec);
        if (left <= 0) {
            break;
        }
        timespec wait = {static_cast<time_t>(left / 1000000000LL),
                         static_cast<long>(left % 1000000000LL)};
        pollfd input = {fd, POLLIN, 0};
        int n = ppoll(&input, fd >= 0 ? 1 : 0, &wait, &g_sleep_mask);
        if (n > 0) {
            ready = true;
            break;
        }
        if (n == 0 || errno != EINTR) {
            break;
        }
    }
    g_sleeping = 0;
    return ready;
}
