#include "signals.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>

namespace {

volatile sig_atomic_t g_caught = 0;
volatile sig_atomic_t g_resized = 0;
sigset_t g_sleep_mask; // the mask in force while sleeping: the ending signals let through

const int k_ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void note_signal(int) {
    g_caught = 1;
}

void note_resize(int) {
    g_resized = 1;
}

} // namespace

void catch_ending_signals() {
    sigset_t ending;
    sigemptyset(&ending);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    for (int s : k_ending_signals) {
        sigaction(s, &action, nullptr);
        sigaddset(&ending, s);
    }
    action.sa_handler = note_resize;
    sigaction(SIGWINCH, &action, nullptr);
    sigaddset(&ending, SIGWINCH);
    sigprocmask(SIG_BLOCK, &ending, &g_sleep_mask);
    for (int s : k_ending_signals) {
        sigdelset(&g_sleep_mask, s);
    }
    sigdelset(&g_sleep_mask, SIGWINCH);
}

bool take_resize() {
    const bool resized = g_resized != 0;
    g_resized = 0;
    return resized;
}

bool resize_pending() {
    return g_resized != 0;
}

bool ending_signal_caught() {
    return g_caught != 0;
}

bool sleep_until(const timespec& deadline, int fd) {
    for (;;) {
        if (g_caught != 0 || g_resized != 0) {
            return false;
        }
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long left = (static_cast<long long>(deadline.tv_sec) - now.tv_sec) * 1000000000LL +
                         (deadline.tv_nsec - now.tv_nsec);
        if (left <= 0) {
            return false;
        }
        timespec wait = {static_cast<time_t>(left / 1000000000LL),
                         static_cast<long>(left % 1000000000LL)};
        pollfd input = {fd, POLLIN, 0};
        int n = ppoll(&input, fd >= 0 ? 1 : 0, &wait, &g_sleep_mask);
        if (n > 0) {
            return true;
        }
        if (n == 0) {
            return false;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}
