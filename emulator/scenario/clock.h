// The scenario clock: a scenario plays, and a recording counts its time, from the program's
// first read or request on port 0's node, so that start-up time eats into neither. A
// scenario's waits keep to deadlines from that start, scaled by the replay speed, so that
// their errors do not add up.
#ifndef PADEMU_SCENARIO_CLOCK_H
#define PADEMU_SCENARIO_CLOCK_H

#include "pademu.h"
#include "driver/model.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace pademu {
namespace detail {

using steady = std::chrono::steady_clock;

// As a read or request on a node begins (before what it changes): the first one on port 0
// since the start, or since a reset emptied port 0's count, starts the clock.
void note_node_call_locked(driver& d, node where) REQUIRES(d.mu);
// When the clock started, in the emulator's milliseconds (ms_since_start) and as a time
// point; nothing before the program's first read or request on port 0.
std::optional<uint64_t> scenario_clock_start_ms_locked(driver& d) REQUIRES(d.mu);
std::optional<uint64_t> scenario_clock_start_ms();
std::optional<steady::time_point> scenario_clock_start();

// The replay speed: waits last 1/speed of their time. Set once, before a scenario plays.
void set_scenario_speed(double speed);

// While a scenario plays in this thread, its waits keep to deadlines from `start`; the
// scope ends that. Waits outside one (on the control socket) are plain pauses.
class scenario_time {
  public:
    explicit scenario_time(steady::time_point start);
    scenario_time(const scenario_time&) = delete;
    scenario_time& operator=(const scenario_time&) = delete;
    ~scenario_time();
};

// A `wait MS` step.
void scenario_wait(long ms);
// After a step that takes a time of its own (sync, shot, expect), the following waits count
// from its end.
void resume_scenario_time();

} // namespace detail
} // namespace pademu

#endif
