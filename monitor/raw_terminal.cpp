#include "raw_terminal.h"

#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Read by a signal handler too.
volatile sig_atomic_t g_raw = 0;
volatile sig_atomic_t g_in = -1;
volatile sig_atomic_t g_out = -1;
termios g_saved;

const char k_hide_cursor[] = "\x1b[?25l";
const char k_show_cursor[] = "\x1b[?25h";

// ISIG stays: the user's interrupt, quit and suspend keys send their signals, which the
// monitor handles (an end, or a suspension with the terminal restored).
termios raw_from(const termios& cooked) {
    termios raw = cooked;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return raw;
}

} // namespace

bool write_all(int fd, const char* data, unsigned long length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        length -= static_cast<unsigned long>(n);
    }
    return true;
}

bool enter_raw_terminal(int in, int out) {
    g_in = in;
    g_out = out;
    if (isatty(in)) {
        if (tcgetattr(in, &g_saved) != 0) {
            return false;
        }
        termios raw = raw_from(g_saved);
        if (tcsetattr(in, TCSAFLUSH, &raw) != 0) {
            return false;
        }
        g_raw = 1;
    }
    write_all(out, k_hide_cursor, sizeof k_hide_cursor - 1);
    return true;
}

void leave_raw_terminal() {
    if (g_out < 0) {
        return;
    }
    write_all(g_out, k_show_cursor, sizeof k_show_cursor - 1);
    if (g_raw) {
        tcsetattr(g_in, TCSAFLUSH, &g_saved);
        g_raw = 0;
    }
    g_out = -1;
}

void restore_terminal_from_signal() {
    if (g_out < 0) {
        return;
    }
    // Attributes off, below the view, cursor shown.
    static const char k_end[] = "\x1b[m\x1b[999;1H\r\n\x1b[?25h";
    ssize_t written = write(g_out, k_end, sizeof k_end - 1);
    (void)written; // nothing more can be done from here
    if (g_raw != 0) {
        tcsetattr(g_in, TCSANOW, &g_saved);
    }
}

void resume_terminal_from_signal() {
    if (g_out < 0) {
        return;
    }
    if (g_raw != 0) {
        if (tcgetpgrp(g_in) != getpgrp()) {
            return; // continued in the background: the view waits for the foreground
        }
        // What the user set meanwhile (stty) is kept, and restored at the end; settings
        // that are still the view's own (a stop that was not a suspension) are not.
        termios now;
        if (tcgetattr(g_in, &now) == 0 && (now.c_lflag & ICANON) != 0) {
            g_saved = now;
        }
        termios raw = raw_from(g_saved);
        tcsetattr(g_in, TCSANOW, &raw);
    }
    ssize_t written = write(g_out, k_hide_cursor, sizeof k_hide_cursor - 1);
    (void)written;
}
