// What the driver says of a port, once (the header): asked at start, after a re-plug and
// after a mode change.
#ifndef MONITOR_PORT_INFO_H
#define MONITOR_PORT_INFO_H

#include <stddef.h>
#include <stdint.h>

// Longer tables than these are cut when shown: a driver may report any count.
const int k_shown_actuators = 8;
const int k_shown_list_entries = 8;
const int k_shown_modes = 16;

struct port_info {
    int32_t state;
    int32_t type;
    bool pressure_supported;
    int actuator_count;
    int list_lengths[k_shown_actuators];
    int lists[k_shown_actuators][k_shown_list_entries];
    int mode_count;
    int modes[k_shown_modes];
    int mode_offset;
    int mode; // the mode id at mode_offset, 0 when the table does not answer
};

port_info read_port_info(int32_t port);

// Names for the driver's numbers; the text for an unnamed value is written into `spare`.
const char* state_name(int32_t state, char* spare, size_t size);
const char* type_name(int32_t type);

// The header's lines for one port, each ending in a newline, into `out` (always terminated).
void format_port_info(char* out, size_t size, int32_t port, const port_info& info);
// The first header line: the pad count.
void format_pad_count(char* out, size_t size, int32_t count);

#endif
