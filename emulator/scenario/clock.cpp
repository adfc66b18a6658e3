#include "scenario/clock.h"

#include "driver/clock.h"
#include "driver/model.h"

#include <cerrno>
#include <mutex>
#include <thread>

#include <time.h>

namespace pademu {
namespace detail {
namespace {

// Guarded by the driver's lock.
std::optional<uint64_t> g_start_ms;
std::optional<steady::time_point> g_start;

double g_speed = 1.0; // guarded by the driver's lock (no 8-byte atomics on 32-bit MIPS)

// The deadline of the last wait of the scenario playing in this thread.
thread_local std::optional<steady::time_point> t_deadline;

// Sleeps until an absolute time on the steady clock (CLOCK_MONOTONIC), so that a late wake
// makes the next wait shorter instead of everything after it later.
void sleep_until(steady::time_point when) {
    const auto since = when.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    timespec at{static_cast<time_t>(seconds.count()),
                static_cast<long>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count())};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

} // namespace

void note_node_call_locked(node where, uint64_t port0_requests) {
    if (where == node::pad0 && (port0_requests == 0 || !g_start)) {
        g_start = steady::now();
        g_start_ms = ms_since_start();
    }
}

std::optional<uint64_t> scenario_clock_start_ms_locked() {
    return g_start_ms;
}

std::optional<uint64_t> scenario_clock_start_ms() {
    std::lock_guard<std::mutex> lock(the_driver().mu);
    return g_start_ms;
}

std::optional<steady::time_point> scenario_clock_start() {
    std::lock_guard<std::mutex> lock(the_driver().mu);
    return g_start;
}

void set_scenario_speed(double speed) {
    std::lock_guard<std::mutex> lock(the_driver().mu);
    g_speed = speed > 0 ? speed : 1.0;
}

scenario_time::scenario_time(steady::time_point start) {
    t_deadline = start;
}

scenario_time::~scenario_time() {
    t_deadline.reset();
}

void scenario_wait(long ms) {
    if (!t_deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    double speed;
    {
        std::lock_guard<std::mutex> lock(the_driver().mu);
        speed = g_speed;
    }
    const std::chrono::duration<double, std::milli> scaled(static_cast<double>(ms) / speed);
    *t_deadline += std::chrono::duration_cast<steady::duration>(scaled);
    sleep_until(*t_deadline);
}

void resume_scenario_time() {
    if (t_deadline) {
        t_deadline = steady::now();
    }
}

} // namespace detail
} // namespace pademu
