// A port's pad followed from snapshot to snapshot. A pad that comes into a port is in its
// default mode, so it is configured again as start-up configures it: after the port read
// empty, and also when another pad took the place of the last one quicker than a snapshot
// (other counts of modes, actuators or pressure support, asked while the pad is digital or
// its type changed; or a locked pad in another mode, which only a new pad can be). A type
// that changes on an unlocked pad with the same counts is the pad's own mode change.
#ifndef MONITOR_REPLUG_H
#define MONITOR_REPLUG_H

#include "sample.h"

#include <stdint.h>

// What tells one pad from another without a command: the counts the driver reports.
struct pad_identity {
    int mode_count;
    int actuator_count;
    bool pressure_supported;
};

struct plug_tracker {
    bool gone;    // not connected since it was last configured
    int32_t type; // the type the port had when the monitor last looked
    bool locked;  // its mode locked, as the driver accepted it last
    pad_identity identity;
};

enum class port_event {
    none,
    emptied,    // the pad left
    configured, // a pad came in and was configured again
    changed,    // the pad changed its mode by itself
};

// The tracker for a port as `s` shows it, after start-up, a configuration or a command of
// the monitor's (which left its mode locked or not).
plug_tracker track_from(int32_t port, const port_sample& s, bool locked);
// Whether what `s` shows of the port is what the tracker knows of it: not while it reads
// busy, nor a pad that came in and is not yet configured.
bool known(const port_sample& s, const plug_tracker& tracker);
// Compares the port's new snapshot with what the tracker knows, and configures the port again
// when a pad came in; the tracker then needs track_from with a new snapshot.
port_event follow_port(int32_t port, const port_sample& now, plug_tracker& tracker);

#endif
