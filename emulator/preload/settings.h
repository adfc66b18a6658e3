// The settings the launcher hands to the preloaded library through the environment: one
// table of their names for both sides, the statuses a run ends with, and the one reading of a
// handed-over descriptor number.
#ifndef PADEMU_PRELOAD_SETTINGS_H
#define PADEMU_PRELOAD_SETTINGS_H

#include <cstddef>
#include <optional>
#include <string>

namespace pademu {

enum class setting : int {
    scenario_fd,   // the checked scenario text, a sealed memory file
    scenario_name, // the scenario file as the user wrote it, for messages
    scenario,      // by hand, without the launcher: a scenario file to read at the start
    control_fd,
    control,
    log_fd,
    log,
    record_fd,
    speed,
    timing,
    shot_command,
    holder, // the process the settings are meant for: "PID", or "PID child" for its child
};

struct setting_entry {
    setting id;
    const char* name;
    bool descriptor; // the value is a descriptor number handed over open
};

inline constexpr setting_entry k_settings[] = {
    {setting::scenario_fd, "PADEMU_SCENARIO_FD", true},
    {setting::scenario_name, "PADEMU_SCENARIO_NAME", false},
    {setting::scenario, "PADEMU_SCENARIO", false},
    {setting::control_fd, "PADEMU_CONTROL_FD", true},
    {setting::control, "PADEMU_CONTROL", false},
    {setting::log_fd, "PADEMU_LOG_FD", true},
    {setting::log, "PADEMU_LOG", false},
    {setting::record_fd, "PADEMU_RECORD_FD", true},
    {setting::speed, "PADEMU_SPEED", false},
    {setting::timing, "PADEMU_TIMING", false},
    {setting::shot_command, "PADEMU_SHOT_COMMAND", false},
    {setting::holder, "PADEMU_HOLDER", false},
};

const char* setting_name(setting id);

// Exit statuses, of the launcher and of the program it runs alike.
const int k_bad_setting_status = 1;     // a setting that cannot be used: the program never ran
const int k_bad_usage_status = 2;       // a command line that cannot be read
const int k_scenario_failed_status = 3; // an expectation did not hold, a step failed

// The highest descriptor number a setting may name.
const int k_highest_handed_descriptor = (1 << 20) - 1;

// The descriptor a setting names: a decimal number above 2 (0-2 are the program's own) and
// at most k_highest_handed_descriptor, open now. Empty, with `error` saying why, otherwise.
std::optional<int> handed_descriptor(setting id, const std::string& value, std::string& error);

} // namespace pademu

#endif
