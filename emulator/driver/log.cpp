// The log file. Node calls only queue their lines, in order, under the driver's lock; a
// thread of the emulator's own writes them, so that a log that blocks (a full pipe, a
// stopped terminal, a reader that stopped reading) never holds up a thread of the program,
// nor keeps its signals waiting. Lines that pile up beyond a bound while the log's reader
// is stuck are left out, and that is said once.
#include "driver/log.h"
#include "driver/model.h"
#include "driver/node_calls.h"
#include "libc/own_fd.h"
#include "libc/signals.h"
#include "scenario/whole_lines.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace pademu {
namespace detail {
namespace {

// What may wait for the log's reader: beyond it, lines are left out.
const size_t k_most_waiting = 1 << 20;
// How long the program's exit waits for a log that takes nothing.
const auto k_exit_patience = std::chrono::seconds(1);

struct log_writer {
    // The file: taken by the log's thread and by set_log_file, never by a node call, and
    // never while holding the driver's lock.
    std::mutex file_mu;
    std::optional<own_fd> file;
    bool regular = false;
    // The rest under the driver's lock.
    std::condition_variable work; // lines are waiting
    std::condition_variable done; // a batch was written
    bool running = false;         // the thread, in this process
    // In a forked child, which may start no thread (a multi-threaded program's child may
    // call only what a signal handler may until it execs): its calls write their own lines.
    bool forked_child = false;
    bool writing = false;
    uint64_t batches = 0;
    bool left_out = false; // said once
};

// The log's descriptor number, read without a lock by every close and dup2 of the program's.
std::atomic<int> g_log_number{-1};

// Never destroyed: its thread may still write while the process exits.
log_writer& the_log() {
    static log_writer* w = new log_writer;
    return *w;
}

void say_once(bool& said, const std::string& what) {
    if (!said) {
        said = true;
        fprintf(stderr, "pademu: %s\n", what.c_str());
    }
}

// With the file's lock held: no more lines.
void stop_logging(log_writer& w) {
    w.file.reset();
    driver& d = the_driver();
    driver_lock lock(d.mu);
    d.log_on = false;
    d.log_pending.clear();
}

void write_lines(log_writer& w, const std::string& lines, const sigset_t* program_mask) {
    std::lock_guard<std::mutex> file_lock(w.file_mu);
    if (!w.file) {
        return;
    }
    if (!still_ours(*w.file)) {
        stop_logging(w); // the program closed it: its number may be a file of its own now
        return;
    }
    // A file takes the lines at once; a pipe or terminal a line at a time, as each call wrote
    // them, so that its reader gets whole lines of the calls as they come.
    size_t done = 0;
    bool all = true;
    for (size_t at = 0; all && at < lines.size(); at += done) {
        const size_t end = w.regular ? lines.size() : lines.find('\n', at) + 1;
        all = write_own(w.file->fd, lines.data() + at, end - at, program_mask, &done);
    }
    if (all) {
        return;
    }
    const int error = errno;
    if (error != EPIPE) { // a reader that has gone wants no message
        const bool whole = take_back_partial_write(w.file->fd, done);
        static bool said = false;
        say_once(said, std::string("the log stopped: ") + strerror(error) +
                           (whole ? "" : " (its last line is cut short)"));
    }
    stop_logging(w);
}

void write_log(log_writer* w) {
    block_signals_in_this_thread();
    driver& d = the_driver();
    for (;;) {
        std::string lines;
        {
            driver_lock lock(d.mu);
            while (d.log_pending.empty()) {
                lock.wait(w->work);
            }
            lines.swap(d.log_pending);
            w->writing = true;
        }
        write_lines(*w, lines, &k_held_by_none);
        driver_lock lock(d.mu);
        w->writing = false;
        ++w->batches;
        w->done.notify_all();
    }
}

// At the program's exit: what is queued is written, unless the log takes nothing for a while.
void write_the_rest() {
    log_writer& w = the_log();
    driver& d = the_driver();
    std::optional<size_t> left;
    {
        node_call_scope scope;
        driver_lock lock(d.mu);
        while (w.running && (!d.log_pending.empty() || w.writing)) {
            const uint64_t before = w.batches;
            const auto until = std::chrono::steady_clock::now() + k_exit_patience;
            while (w.batches == before && lock.wait_until(w.done, until)) {
            }
            if (w.batches == before) {
                left = d.log_pending.size();
                break;
            }
        }
    }
    if (left) {
        say_once(w.left_out, "the log's reader took nothing for 1 s as the program ended: " +
                                 std::to_string(*left) + " bytes of its last lines are left out");
    }
}

} // namespace

void flush_log() {
    log_writer& w = the_log();
    driver& d = the_driver();
    bool dropped = false;
    if (w.forked_child) {
        node_call_scope scope;
        std::string lines;
        {
            driver_lock lock(d.mu);
            lines.swap(d.log_pending);
        }
        if (!lines.empty()) {
            write_lines(w, lines, scope.program_mask());
        }
        return;
    }
    {
        node_call_scope scope;
        driver_lock lock(d.mu);
        if (d.log_pending.size() > k_most_waiting) {
            d.log_pending.clear();
            dropped = true;
        }
        if (!d.log_on || d.log_pending.empty()) {
        } else if (!w.running) {
            w.running = true;
            std::thread(write_log, &w).detach();
        } else if (!w.writing) {
            w.work.notify_one();
        }
    }
    if (dropped) {
        say_once(w.left_out, "the log's reader is not keeping up: lines are left out");
    }
}

void set_log_file(int fd) {
    std::optional<own_fd> file = identify_descriptor(fd);
    log_writer& w = the_log();
    node_call_scope scope;
    std::lock_guard<std::mutex> file_lock(w.file_mu);
    if (w.file) {
        release_descriptor(*w.file);
    }
    w.file = file;
    g_log_number = file ? file->fd : -1;
    struct stat st {};
    w.regular = file && fstat(file->fd, &st) == 0 && S_ISREG(st.st_mode);
    static bool waits_at_exit = false;
    if (file && !waits_at_exit) {
        waits_at_exit = true;
        atexit(write_the_rest);
    }
    driver& d = the_driver();
    driver_lock lock(d.mu);
    d.log_on = file.has_value();
    d.log_pending.clear();
}

void before_the_program_takes(int fd) {
    if (fd < 0 || fd != g_log_number.load(std::memory_order_relaxed)) {
        return;
    }
    // The program closes the log's number or puts a file of its own there: no line may be
    // in its way, and none comes after it.
    log_writer& w = the_log();
    node_call_scope scope;
    std::lock_guard<std::mutex> file_lock(w.file_mu);
    if (w.file && w.file->fd == fd) {
        stop_logging(w);
        g_log_number = -1;
    }
}

void renew_log_lock_in_child(driver& d) {
    // The driver's lock is held here. The log's thread is not in the child, and the lines
    // still queued are the parent's to write.
    log_writer& w = the_log();
    new (&w.file_mu) std::mutex;
    new (&w.work) std::condition_variable;
    new (&w.done) std::condition_variable;
    w.running = false;
    w.writing = false;
    w.forked_child = true;
    d.log_pending.clear();
}

} // namespace detail
} // namespace pademu
