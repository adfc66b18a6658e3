// Scenario files read and checked before anything plays them: every bad line is reported,
// not only the first.
#ifndef PADEMU_SCENARIO_CHECK_H
#define PADEMU_SCENARIO_CHECK_H

#include <optional>
#include <string>
#include <vector>

namespace pademu {

// The whole text of the scenario file at `path`, which must be a regular file; or nothing,
// with `error` saying why.
std::optional<std::string> read_scenario(const std::string& path, std::string& error);

// Every bad line of a scenario's `text`, in order, as "NAME:LINE: message".
std::vector<std::string> scenario_errors(const std::string& name, const std::string& text);

} // namespace pademu

#endif
