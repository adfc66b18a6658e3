// The terminal in the mode the live view needs: keys one at a time, no echo, no signals
// from keys (Ctrl-C arrives as a key), cursor hidden; and back as it was.
#ifndef MONITOR_RAW_TERMINAL_H
#define MONITOR_RAW_TERMINAL_H

// `in` is the terminal keys come from (its settings change only if it is one); `out` the
// one drawn on. False when the settings cannot be changed.
bool enter_raw_terminal(int in, int out);
// Restores what enter_raw_terminal changed; does nothing if it changed nothing.
void leave_raw_terminal();
// The same from a signal handler, with async-signal-safe calls only (write, tcsetattr).
void restore_terminal_from_signal();

// Writes all of `length` bytes, going on after interruptions; false on a failure.
bool write_all(int fd, const char* data, unsigned long length);

#endif
