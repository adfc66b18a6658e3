// What the monitor shows of one port, taken from one snapshot.
#ifndef MONITOR_SAMPLE_H
#define MONITOR_SAMPLE_H

#include <stdint.h>

struct port_sample {
    int32_t state; // JOYPAD_STATUS_*, asked after the snapshot
    int32_t type;
    uint16_t buttons;
    uint8_t stick_bytes[2][2]; // [stick 1 (left), stick 2 (right)][x, y]
    float sticks[2][2];
    uint8_t pressure[12];
};

// Takes a new snapshot of both ports and the state of each.
void take_samples(port_sample out[2]);

// Equal in everything a change line shows (the type is left out: it is in the header, and
// the status node may report it a snapshot apart from the port state).
bool same_line(const port_sample& a, const port_sample& b);
// Equal in everything the terminal view shows.
bool same_view(const port_sample& a, const port_sample& b);

#endif
