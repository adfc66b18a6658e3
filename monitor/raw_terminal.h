// The terminal in the mode the live view needs: keys one at a time, no echo, cursor hidden;
// the keys that send signals (Ctrl-C, Ctrl-Z, Ctrl-\) send them as everywhere else. And back
// as it was, also for a suspension, after which it is set up again.
#ifndef MONITOR_RAW_TERMINAL_H
#define MONITOR_RAW_TERMINAL_H

// `in` is the terminal keys come from (its settings change only if it is one); `out` the
// one drawn on. False when the settings cannot be changed.
bool enter_raw_terminal(int in, int out);
// Restores what enter_raw_terminal changed; does nothing if it changed nothing.
void leave_raw_terminal();
// The same from a signal handler, with async-signal-safe calls only (write, tcsetattr).
void restore_terminal_from_signal();
// After a suspension, from a signal handler: the settings the user has now, changed again
// for the view, and the cursor hidden. Nothing while the monitor is not in the foreground
// (it would be stopped for it); the next continue tries again.
void resume_terminal_from_signal();

// Writes all of `length` bytes, going on after interruptions; false on a failure.
bool write_all(int fd, const char* data, unsigned long length);

#endif
