#include "line.h"
#include "modes.h"
#include "port_info.h"
#include "quorin.h"
#include "replug.h"
#include "sample.h"
#include "signals.h"

#include <stdio.h>

namespace {

char g_text[4096];

void print_port_info(int32_t port) {
    format_port_info(g_text, sizeof g_text, port, read_port_info(port));
    fputs(g_text, stdout);
}

void print_line(const field_clock& clock, int port, const port_sample& s) {
    format_change_line(g_text, sizeof g_text, elapsed_ms(clock), port, s);
    fputs(g_text, stdout);
}

} // namespace

int run_line_mode(const options& settings, field_clock& clock) {
    format_pad_count(g_text, sizeof g_text, quorin_num_supported_joypads());
    fputs(g_text, stdout);
    for (int32_t port = 0; port < JOYPAD_MAX_PORTS; ++port) {
        print_port_info(port);
    }
    port_sample shown[JOYPAD_MAX_PORTS];
    take_samples(shown);
    plug_tracker trackers[JOYPAD_MAX_PORTS];
    for (int port = 0; port < JOYPAD_MAX_PORTS; ++port) {
        print_line(clock, port, shown[port]);
        trackers[port] = track_from(shown[port].state);
    }
    if (fflush(stdout) != 0 || settings.once) {
        return 0;
    }

    long changes = 0;
    while (!ending_signal_caught()) {
        sleep_until(clock.next, -1);
        next_field(clock);
        if (ending_signal_caught()) {
            break;
        }
        port_sample now[JOYPAD_MAX_PORTS];
        take_samples(now);
        for (int32_t port = 0; port < JOYPAD_MAX_PORTS; ++port) {
            if (configure_if_back(port, now[port].state, trackers[port])) {
                printf("t=%lld port=%d replugged: configured again\n", elapsed_ms(clock),
                       static_cast<int>(port));
                take_samples(now); // the pad in its new mode, its type included
                print_port_info(port);
            }
        }
        for (int port = 0; port < JOYPAD_MAX_PORTS; ++port) {
            if (same_line(now[port], shown[port])) {
                continue;
            }
            print_line(clock, port, now[port]);
            shown[port] = now[port];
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
