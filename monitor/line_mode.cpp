/*
 * Prints the pad count, the details of each port and a first line per port, then wakes once a
 * field, samples the ports and prints a line where a sample differs from the last one printed.
 * Order matters within a pass: follow_port may configure a pad, which renews samples, details and
 * tracker; the recording then takes that state, and the comparison for printing comes last. The
 * formatting shares g_text, so each text must go out before the next is made.
 */
#include "line.h"
#include "modes.h"
#include "port_info.h"
#include "quorin.h"
#include "recording.h"
#include "replug.h"
#include "sample.h"
#include "signals.h"
#include "status_node.h"

#include <stdio.h>

namespace {

char g_text[4096];

void print_port_info(int32_t port, const port_info& info) {
    format_port_info(g_text, sizeof g_text, port, info);
    fputs(g_text, stdout);
}

void print_line(const field_clock& clock, int port, const port_sample& s) {
    format_change_line(g_text, sizeof g_text, elapsed_ms(clock), port, s);
    fputs(g_text, stdout);
}

// The snapshot for the recording: ports whose pad is known (not one on its way in).
void record(const field_clock& clock, const port_sample now[], const port_info info[],
            const plug_tracker trackers[]) {
    if (!recording()) {
        return;
    }
    std::optional<bool> pressure[JOYPAD_MAX_PORTS];
    read_pressure_modes(pressure);
    std::optional<recorded_port> ports[JOYPAD_MAX_PORTS];
    for (int port = 0; port < JOYPAD_MAX_PORTS; ++port) {
        // A port left empty here makes record_ports note the time, and the port's next known state
        // is written as of then.
        if (known(now[port], trackers[port])) {
            // Without an answer on the pressure mode, the sample's own pressures are recorded;
            // false would turn each held button's pressure into 255.
            ports[port] = recorded_port{now[port], info[port], pressure[port].value_or(true)};
        }
    }
    record_ports(ports, elapsed_ms(clock));
}

} // namespace

int run_line_mode(const options& settings, field_clock& clock) {
    format_pad_count(g_text, sizeof g_text, quorin_num_supported_joypads());
    fputs(g_text, stdout);
    port_info info[JOYPAD_MAX_PORTS];
    for (int32_t port = 0; port < JOYPAD_MAX_PORTS; ++port) {
        info[port] = read_port_info(port);
        print_port_info(port, info[port]);
    }
    port_sample shown[JOYPAD_MAX_PORTS];
    take_samples(shown);
    plug_tracker trackers[JOYPAD_MAX_PORTS];
    for (int port = 0; port < JOYPAD_MAX_PORTS; ++port) {
        print_line(clock, port, shown[port]);
        // Start-up locks the pads it can set to dual-shock mode.
        trackers[port] = track_from(port, shown[port], info[port].mode == JOYPAD_TYPE_DUALSHOCK);
    }
    record(clock, shown, info, trackers);
    if (fflush(stdout) != 0 || settings.once) {
        return 0;
    }

    long changes = 0;
    while (!ending_signal_caught()) {
        sleep_until(clock.next, -1);
        take_resize(); // nothing is drawn to fit
        next_field(clock);
        // The signal may have come during the sleep; without this second check one more snapshot
        // would be taken and printed.
        if (ending_signal_caught()) {
            break;
        }
        port_sample now[JOYPAD_MAX_PORTS];
        take_samples(now);
        for (int32_t port = 0; port < JOYPAD_MAX_PORTS; ++port) {
            const port_event event = follow_port(port, now[port], trackers[port]);
            if (event == port_event::configured) {
                printf("t=%lld port=%d replugged: configured again\n", elapsed_ms(clock),
                       static_cast<int>(port));
                // This renews the samples of all ports, so a later port in this loop is followed
                // on the newer one. With the old sample, the new tracker could take the configured
                // mode for a change at the next pass.
                take_samples(now); // the pad in its new mode, its type included
                info[port] = read_port_info(port);
                trackers[port] =
                    track_from(port, now[port], info[port].mode == JOYPAD_TYPE_DUALSHOCK);
                print_port_info(port, info[port]);
            } else if (event == port_event::changed) {
                printf("t=%lld port=%d the pad changed its mode\n", elapsed_ms(clock),
                       static_cast<int>(port));
                info[port] = read_port_info(port);
                print_port_info(port, info[port]);
            } else if (event == port_event::emptied) {
                info[port] = read_port_info(port);
            }
        }
        record(clock, now, info, trackers);
        for (int port = 0; port < JOYPAD_MAX_PORTS; ++port) {
            // `shown` is the last printed sample, not the last one taken, so it moves only
            // together with a print.
            if (same_line(now[port], shown[port])) {
                continue;
            }
            print_line(clock, port, now[port]);
            shown[port] = now[port];
            // The starting lines do not count. With --changes=1 and both ports changed in one
            // snapshot, only the lower port's line is printed, though the recording already has
            // both.
            if (settings.changes && ++changes >= *settings.changes) {
                fflush(stdout);
                return 0;
            }
        }
        if (fflush(stdout) != 0) {
            break; // the reader is gone
        }
    }
    return 0;
}
