#include "scenario/clock.h"

#include "driver/clock.h"
#include "driver/model.h"

#include <cerrno>
#include <thread>

#include <time.h>

namespace pademu {
namespace detail {
namespace {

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

void note_node_call_locked(driver& d, node where) {
    if (where == node::pad0 && (d.ports[0].requests == 0 || !d.clock.start)) {
        d.clock.start = steady::now();
        d.clock.start_ms = ms_since_start();
    }
}

std::optional<uint64_t> scenario_clock_start_ms_locked(driver& d) {
    return d.clock.start_ms;
}

std::optional<uint64_t> scenario_clock_start_ms() {
    driver& d = the_driver();
    driver_lock lock(d.mu);
    return d.clock.start_ms;
}

std::optional<steady::time_point> scenario_clock_start() {
    driver& d = the_driver();
    driver_lock lock(d.mu);
    return d.clock.start;
}

void set_scenario_speed(double speed) {
    driver& d = the_driver();
    driver_lock lock(d.mu);
    d.clock.speed = speed > 0 ? speed : 1.0;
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
        driver& d = the_driver();
        driver_lock lock(d.mu);
        speed = d.clock.speed;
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
