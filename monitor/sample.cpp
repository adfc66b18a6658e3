#include "sample.h"

#include "quorin.h"

#include <string.h>

void take_samples(port_sample out[2]) {
    quorin_update();
    for (int32_t port = 0; port < JOYPAD_MAX_PORTS; ++port) {
        port_sample& s = out[port];
        memset(&s, 0, sizeof s);
        s.type = quorin_get_joypad_type(port);
        s.buttons = static_cast<uint16_t>(
            quorin_get_joypad_buttons(port, s.pressure, JOYPAD_PRESSURE_BYTES));
        quorin_get_joypad_stick_bytes(port, s.stick_bytes[0], s.stick_bytes[1]);
        quorin_get_joypad_sticks(port, s.sticks[0], s.sticks[1]);
    }
    // Asked after both frames, so a pad pulled out while they were read shows as gone at once.
    for (int32_t port = 0; port < JOYPAD_MAX_PORTS; ++port) {
        out[port].state = quorin_get_joypad_status(port);
    }
}

bool same_line(const port_sample& a, const port_sample& b) {
    // The floats follow from the bytes.
    return a.state == b.state && a.buttons == b.buttons &&
           memcmp(a.stick_bytes, b.stick_bytes, sizeof a.stick_bytes) == 0 &&
           memcmp(a.pressure, b.pressure, sizeof a.pressure) == 0;
}

bool same_view(const port_sample& a, const port_sample& b) {
    return same_line(a, b) && a.type == b.type;
}
