// The scenario clock: a scenario plays, and a recording counts its time, from the program's
// first read or request on port 0's node, so that start-up time eats into neither. A
// scenario's waits keep to deadlines from that start, scaled by the replay speed, so that
// their errors do not add up.
#ifndef PADEMU_SCENARIO_CLOCK_H
#define PADEMU_SCENARIO_CLOCK_H

#include "pademu.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace pademu {
namespace detail {

using steady = std::chrono::steady_clock;

// With the driver's lock held, as a read or request on a node begins (before what it changes):
// the first one on port 0 since the start, or since a reset emptied the count, starts the
// clock. `port0_requests` is port 0's count before this call.
void note_node_call_locked(node where, uint64_t port0_requests);
// When the clock started, in the emulator's milliseconds (ms_since_start) and as a time
// point; nothing before the program's first read or request on port 0. Lock held.
std::optional<uint64_t> scenario_clock_start_ms_locked();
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
