// The signals that end the monitor (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT) are caught. One that
// comes while the monitor sleeps is only noted, so that the way out is the normal end:
// terminal restored, pads shut down. One that comes inside a library call, which waits as
// long as the driver says busy, is noted too, but if the call has not come back a second
// later, or a second signal comes, the terminal is restored from the handler and the
// monitor ends at once with 128 + the signal, the pads left as they are.
#ifndef MONITOR_SIGNALS_H
#define MONITOR_SIGNALS_H

#include <time.h>

void catch_ending_signals();
bool ending_signal_caught();
// The first ending signal that came, 0 when none did.
int ending_signal();
// Before the library calls that follow an ending signal (the shut-down): the second of grace
// starts for them too.
void library_call_after_end();

// SIGTSTP restores the terminal and stops the monitor; SIGCONT sets the view's terminal up
// again and asks for a full redraw, as a resize does.
//
// SIGWINCH, caught the same way: the terminal's size changed. take_resize forgets it.
bool resize_pending();
bool take_resize();

// Sleeps until `deadline` (CLOCK_MONOTONIC), an ending signal, a resize, or input on `fd` (-1:
// none). True when `fd` has input (or its end) to read.
bool sleep_until(const timespec& deadline, int fd);

#endif
