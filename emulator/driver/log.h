// The log file: a line for each node call, written outside the driver's lock.
#ifndef PADEMU_DRIVER_LOG_H
#define PADEMU_DRIVER_LOG_H

namespace pademu {
namespace detail {

// -1: none. Moved out of the program's way first (adopt_descriptor); checked before each line.
void set_log_file(int fd);
// Writes the log lines queued by the calls so far; called without the driver's lock, so that
// a log that blocks holds up only the calls that log.
void flush_log();
// In a forked child: the log's lock may have been held by a thread that is not there.
void renew_log_lock_in_child();

} // namespace detail
} // namespace pademu

#endif
