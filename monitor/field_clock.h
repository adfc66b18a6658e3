// Time as the monitor keeps it: milliseconds since start, and a deadline every video field.
#ifndef MONITOR_FIELD_CLOCK_H
#define MONITOR_FIELD_CLOCK_H

#include <time.h>

// One field of 59.94 Hz video: the pad's own rhythm.
const long k_field_ns = 16683333;

struct field_clock {
    timespec start;
    timespec next; // the deadline of the next snapshot
};

field_clock start_clock();
long long elapsed_ms(const field_clock& clock);
// Sets the deadline one field after the last one, or one field from now when that has
// passed already (a slow driver), so that snapshots never come in a burst.
void next_field(field_clock& clock);

#endif
