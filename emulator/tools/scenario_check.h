// Scenario files checked by the launcher with the scenario reader, before anything plays
// them: every bad line and every expectation that checks nothing reported in one pass.
#ifndef PADEMU_SCENARIO_CHECK_H
#define PADEMU_SCENARIO_CHECK_H

#include <optional>
#include <string>

namespace pademu {

// Checks the scenario text on `fd`, named `name` as the user wrote it; prints each bad line
// and each warning on standard error. The number of bad lines, or nothing, with `error`
// saying why, when the text cannot be read through.
std::optional<size_t> print_scenario_check(int fd, const std::string& name, std::string& error);

// A copy of the text on `fd` in a memory file sealed against any change, read from `fd` once,
// a piece at a time: what the launcher checks is what the program plays, whatever becomes of
// the file. Its descriptor (close-on-exec), or nothing with `error` saying why.
std::optional<int> sealed_copy(int fd, const std::string& name, std::string& error);

} // namespace pademu

#endif
