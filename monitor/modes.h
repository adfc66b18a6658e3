// The two ways the monitor runs. Both start after quorin_initialize and return the exit
// status; the caller shuts the library down.
#ifndef MONITOR_MODES_H
#define MONITOR_MODES_H

#include "field_clock.h"
#include "options.h"

// A line per change on standard output.
int run_line_mode(const options& settings, field_clock& clock);
// The live view on the terminal of standard output, keys from standard input.
int run_terminal_view(field_clock& clock);

#endif
