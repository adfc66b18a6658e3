// Re-plug: a pad that comes back into a port is in its default mode, so it is configured
// again as start-up configures it.
#ifndef MONITOR_REPLUG_H
#define MONITOR_REPLUG_H

#include <stdint.h>

struct plug_tracker {
    bool gone; // not connected since it was last configured
};

// The tracker for a port in `state` right after start-up (which configured what was there).
plug_tracker track_from(int32_t state);
// Configures the port again when it is ready after having gone; true when it did.
bool configure_if_back(int32_t port, int32_t state, plug_tracker& tracker);

#endif
