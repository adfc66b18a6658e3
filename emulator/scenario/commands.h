// The scenario player: plays the steps the reader reads, on the emulated driver, for scenario
// files and the control socket alike.
#ifndef PADEMU_SCRIPT_H
#define PADEMU_SCRIPT_H

#include "scenario/reader.h"

#include <chrono>
#include <string>

namespace pademu {
namespace detail {

// Plays one step on `port` (a `port` step changes it); "" or what went wrong. A query
// (`status`) puts its answer in `reply`.
std::string play_step(const step& s, int& port, std::string* reply);

// Takes the scenario text on `fd` (read from its start, and closed when the run is over) as
// the scenario of this process: from now on the program's end judges every expectation of it
// not yet played, whether or not it has begun to play. `name` is the file as the user wrote
// it. The text must have been checked.
void begin_scenario(int fd, const std::string& name);
// Plays the steps the begun scenario starts with that take no time (buttons, sticks, plugs and
// the like, up to its first wait, sync, tap, shot or expectation) at once, so that the
// program's first read finds them; the player goes on after them. "" or the failure.
std::string play_leading_steps();
// Plays the scenario begun, its waits counted from `start` (the scenario clock's start,
// which may lie before this call); "" or "NAME:LINE: message".
std::string play_begun_scenario(std::chrono::steady_clock::time_point start);

// At the program's end: stops the scenario and judges each expectation it has not yet
// played against what the driver holds now. "" or one "NAME:LINE: expected ..." line for
// each that does not hold.
std::string finish_scenario();

} // namespace detail
} // namespace pademu

#endif
