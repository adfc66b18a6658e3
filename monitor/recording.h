// quorin-monitor --record FILE: what the driver gives, snapshot by snapshot, as a scenario of
// the emulator's language, written by the emulator's own writer, so that a session on the
// pad machine replays under pademu. Each snapshot's changes are one write(2) of whole lines;
// a write that fails or comes out short is taken back to the last whole line, and the
// recording stops with one message on standard error.
#ifndef MONITOR_RECORDING_H
#define MONITOR_RECORDING_H

#include "port_info.h"
#include "sample.h"

#include <optional>

// Opens FILE (never through a symbolic link; made, or emptied) and writes the header, which
// names the command line. False, with a message on standard error, when it cannot.
bool start_recording(const char* path, int argc, char** argv);
bool recording();

// What a port holds for the recording; empty while it is not known (a port that reads busy,
// a pad on its way in not yet read). `pressures_sent`: the frames carry pressures (pressure mode);
// when they do not, a held button is recorded with the pressure pressing it gives.
struct recorded_port {
    port_sample sample;
    port_info info;
    bool pressures_sent;
};

// The changes since the last call, `ms` after the monitor's first snapshot.
void record_ports(const std::optional<recorded_port> ports[2], long long ms);
void stop_recording();

#endif
