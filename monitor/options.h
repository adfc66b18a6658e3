// The monitor's settings, as its command line gives them.
#ifndef MONITOR_OPTIONS_H
#define MONITOR_OPTIONS_H

#include <optional>

struct options {
    bool lines = false;                // line mode even on a terminal
    bool once = false;                 // the header and one snapshot, then the end
    std::optional<long> changes;       // end after this many change lines
    std::optional<const char*> record; // the recording's path, from the command line
};

#endif
