// The log file: a line for each node call, written by a thread of the emulator's own.
#ifndef PADEMU_DRIVER_LOG_H
#define PADEMU_DRIVER_LOG_H

#include "driver/model.h"

namespace pademu {
namespace detail {

// -1: none. Moved out of the program's way first (adopt_descriptor); checked before each line.
void set_log_file(int fd);
// Hands the log lines queued by the calls so far to the log's thread; called without the
// driver's lock after a call that logs. Never waits for the log's reader.
void flush_log();
// Before the program closes `fd` or puts another file on its number (close, dup2, dup3):
// when it is the log's, the log stops first, so that no line lands in the program's file.
void before_the_program_takes(int fd);
// In a forked child, with the driver's lock held: the log's lock may have been held by a
// thread that is not there, nor is the log's thread.
void renew_log_lock_in_child(driver& d) REQUIRES(d.mu);

} // namespace detail
} // namespace pademu

#endif
