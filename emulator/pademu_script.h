// The command language's pieces that the control server and the preloaded start-up use.
#ifndef PADEMU_SCRIPT_H
#define PADEMU_SCRIPT_H

#include <chrono>
#include <string>
#include <vector>

namespace pademu {
namespace detail {

// The exit status of a run whose scenario failed: an expectation that did not hold, a sync
// that saw no requests.
const int k_scenario_failed_status = 3;

// Plays a scenario as play_scenario does, its waits counted from `start` (the scenario
// clock's start, which may lie before the file was read and checked).
std::string play_scenario_from(const std::string& path,
                               std::chrono::steady_clock::time_point start);

// True for a `watch` line, which the control server answers itself.
bool is_watch_line(const std::string& line);
// True for a `lease` line, which the control server answers itself.
bool is_lease_line(const std::string& line);
// A line's words, as the command language splits them (a comment ends them).
std::vector<std::string> command_words(const std::string& line);

// At the program's end, while a scenario still plays: stops it and checks each expectation it
// has not yet checked against what the driver holds now. "" or "FILE:LINE: expected ...".
std::string finish_scenario();

// A text from the user, quoted, with its control characters escaped ('a\x1bb').
std::string quoted(const std::string& text);

} // namespace detail
} // namespace pademu

#endif
