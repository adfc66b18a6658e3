// The signals that end the monitor (SIGINT, SIGTERM, SIGHUP, SIGPIPE) are caught and only
// noted, so that every way out goes through the normal end: terminal restored, pads shut
// down. They are held back except while the monitor sleeps, so none is lost between a
// check and the sleep.
#ifndef MONITOR_SIGNALS_H
#define MONITOR_SIGNALS_H

#include <time.h>

void catch_ending_signals();
bool ending_signal_caught();

// SIGWINCH, caught the same way: the terminal's size changed. take_resize forgets it.
bool resize_pending();
bool take_resize();

// Sleeps until `deadline` (CLOCK_MONOTONIC), an ending signal, a resize, or input on `fd` (-1:
// none). True when `fd` has input (or its end) to read.
bool sleep_until(const timespec& deadline, int fd);

#endif
