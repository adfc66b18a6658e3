// The launcher's options, one table for its parser, its help and the tests that hold the
// reference to them.
#ifndef PADEMU_LAUNCHER_OPTIONS_H
#define PADEMU_LAUNCHER_OPTIONS_H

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
    {launcher_opt::help, "help", nullptr, "show this help and exit"},
    {launcher_opt::version, "version", nullptr, "show the version and exit"},
};

// Exit statuses of the launcher itself; once PROGRAM runs, the status is PROGRAM's.
const int k_bad_setting = 1; // a setting that cannot be used: nothing was started
const int k_bad_usage = 2;   // a command line that cannot be read

// What --help prints.
std::string launcher_help();

} // namespace pademu

#endif
