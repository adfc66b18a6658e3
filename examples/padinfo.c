/* padinfo: prints what the library sees of both ports, then the input of port 0 for a
 * number of snapshots. Usage: padinfo [snapshots [milliseconds between them]] */
#include "quorin.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int main(int argc, char** argv) {
    int snapshots = argc > 1 ? atoi(argv[1]) : 1;
    int pause_ms = argc > 2 ? atoi(argv[2]) : 100;
    struct timespec pause = {pause_ms / 1000, (long)(pause_ms % 1000) * 1000000L};

    quorin_initialize();
    printf("pads: %d\n", (int)quorin_num_supported_joypads());
    for (int port = 0; port < JOYPAD_MAX_PORTS; ++port) {
        printf("port %d: state %d type %d pressure %d actuators %d modes %d offset %d\n", port,
               (int)quorin_get_joypad_status(port), (int)quorin_get_joypad_type(port),
               quorin_joypad_supports_pressure(port), quorin_get_joypad_num_actuators(port),
               quorin_get_joypad_num_modes(port), quorin_get_joypad_mode_offset(port));
    }
    for (int i = 0; i < snapshots; ++i) {
        if (i > 0) {
            nanosleep(&pause, NULL);
            quorin_update();
        }
        /* By index: right, left, up, down, triangle, circle, cross, square, L1, R1, L2, R2. */
        unsigned char pressure[12];
        float left[2], right[2];
        unsigned buttons = (unsigned)quorin_get_joypad_buttons(0, pressure, JOYPAD_PRESSURE_BYTES);
        quorin_get_joypad_sticks(0, left, right);
        printf("buttons 0x%04x left %+.3f %+.3f right %+.3f %+.3f pressure", buttons, left[0],
               left[1], right[0], right[1]);
        for (int k = 0; k < 12; ++k) {
            printf(" %u", pressure[k]);
        }
        printf("\n");
    }
    quorin_shutdown();
    return 0;
}
