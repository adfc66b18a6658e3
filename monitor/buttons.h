// The sixteen buttons by name, in the order the monitor shows them.
#ifndef MONITOR_BUTTONS_H
#define MONITOR_BUTTONS_H

#include <stdint.h>

struct monitor_button {
    const char* name; // as the emulator's scenario language spells it
    uint16_t bit;     // JOYPAD_BUTTON_*
    int8_t pressure;  // index of its pressure byte, or -1 for a button without one
};

const int k_button_count = 16;
extern const monitor_button k_buttons[k_button_count];

#endif
