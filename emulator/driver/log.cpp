// The log file: lines are queued in order under the driver's lock and written after it is let
// go, under a lock of their own, so that a log that blocks (a full pipe, a stopped terminal)
// holds up only the calls that log, never the program's other descriptors or the driver.
#include "driver/log.h"
#include "driver/model.h"
#include "libc/own_fd.h"
#include "libc/signals.h"

#include <cerrno>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unistd.h>

namespace pademu {
namespace detail {
namespace {

// Taken before the driver's lock, never while holding it.
std::mutex g_log_mu;
std::optional<own_fd> g_log_file; // under g_log_mu

void stop_logging_locked() {
    g_log_file.reset();
    driver& d = the_driver();
    driver_lock lock(d.mu);
    d.log_on = false;
    d.log_pending.clear();
}

} // namespace

void flush_log() {
    node_call_scope scope; // a handler that logs would wait for this lock
    std::lock_guard<std::mutex> log_lock(g_log_mu);
    std::string lines;
    {
        driver& d = the_driver();
        driver_lock lock(d.mu);
        lines.swap(d.log_pending);
    }
    if (lines.empty() || !g_log_file) {
        return;
    }
    if (!still_ours(*g_log_file)) {
        stop_logging_locked(); // the program closed it: its number may be a file of its own now
        return;
    }
    if (!write_own(g_log_file->fd, lines.data(), lines.size(), scope.program_mask()) &&
        (errno == EPIPE || errno == EFBIG)) {
        stop_logging_locked(); // its reader has gone, or the program's file size limit is met
    }
}

void set_log_file(int fd) {
    std::optional<own_fd> file = identify_descriptor(fd);
    node_call_scope scope;
    std::lock_guard<std::mutex> log_lock(g_log_mu);
    if (g_log_file) {
        release_descriptor(*g_log_file);
    }
    g_log_file = file;
    driver& d = the_driver();
    driver_lock lock(d.mu);
    d.log_on = file.has_value();
    d.log_pending.clear();
}

void renew_log_lock_in_child() {
    new (&g_log_mu) std::mutex;
}

} // namespace detail
} // namespace pademu
