// The driver's status node read by the monitor itself, for what the library does not give:
// the low nibble of each port's byte 3, the length of the frames the pad sends now, in
// half-words. Nine of them carry the twelve pressures: the pad is in pressure mode.
#ifndef MONITOR_STATUS_NODE_H
#define MONITOR_STATUS_NODE_H

#include <optional>

// Opened once; false when it cannot be (then every answer is empty).
bool open_status_node();
void close_status_node();
// Whether the pad in each port is in pressure mode now; empty for both when the node gives
// no whole record.
bool read_pressure_modes(std::optional<bool> out[2]);

#endif
