// The launcher's options, one table for its parser, its help and the tests that hold the
// reference to them.
#ifndef PADEMU_LAUNCHER_OPTIONS_H
#define PADEMU_LAUNCHER_OPTIONS_H

#include "preload/settings.h"
#include "scenario/replay_speed.h"

#include <cstddef>
#include <string>

namespace pademu {

// getopt_long values, above those of the short options.
enum class launcher_opt : int {
    scenario = 256,
    control,
    log,
    record,
    speed,
    timing,
    on_shot,
    cd,
    check,
    help,
    version
};

struct launcher_option {
    launcher_opt id;
    const char* name;
    const char* value; // none: the option takes no value
    const char* help;
    char short_name = 0; // none: only the long option
};

inline constexpr launcher_option k_launcher_options[] = {
    {launcher_opt::scenario, "scenario", "FILE",
     "play FILE from the program's first read or request on port 0"},
    {launcher_opt::control, "control", "SOCKET",
     "take commands on SOCKET while it runs (see pademu-ctl)"},
    {launcher_opt::log, "log", "FILE", "append a line per driver request to FILE"},
    {launcher_opt::record, "record", "FILE",
     "write every change of the pad to FILE, as a scenario"},
    {launcher_opt::speed, "speed", "F", "play the scenario F times as fast (0.01-100, default 1)"},
    {launcher_opt::timing, "timing", "\"R B\"",
     "polls a request stays running / a port stays busy (default \"3 1\")"},
    {launcher_opt::on_shot, "on-shot", "CMD",
     "run \"CMD NAME\" at each \"shot NAME\" step of the scenario"},
    {launcher_opt::cd, "cd", "DIR", "start PROGRAM in DIR"},
    {launcher_opt::check, "check", nullptr,
     "check the scenario FILEs, report every bad line, run nothing"},
    {launcher_opt::help, "help", nullptr, "show this help and exit", 'h'},
    {launcher_opt::version, "version", nullptr, "show the version and exit", 'V'},
};

// Exit statuses of the launcher itself (preload/settings.h); once PROGRAM runs, the status
// is PROGRAM's, or k_scenario_failed_status.
const int k_bad_setting = k_bad_setting_status;
const int k_bad_usage = k_bad_usage_status;

// What --help prints.
std::string launcher_help();

} // namespace pademu

#endif
