#include "buttons.h"

#include "quorin.h"

// Pressure bytes follow the pad's frame: right, left, up, down, then the four face buttons,
// then the shoulders.
const monitor_button k_buttons[k_button_count] = {
    {"up", JOYPAD_BUTTON_UP, 2},
    {"right", JOYPAD_BUTTON_RIGHT, 0},
    {"down", JOYPAD_BUTTON_DOWN, 3},
    {"left", JOYPAD_BUTTON_LEFT, 1},
    {"triangle", JOYPAD_BUTTON_TRIANGLE, 4},
    {"circle", JOYPAD_BUTTON_CIRCLE, 5},
    {"cross", JOYPAD_BUTTON_CROSS, 6},
    {"square", JOYPAD_BUTTON_SQUARE, 7},
    {"l1", JOYPAD_BUTTON_L1, 8},
    {"r1", JOYPAD_BUTTON_R1, 9},
    {"l2", JOYPAD_BUTTON_L2, 10},
    {"r2", JOYPAD_BUTTON_R2, 11},
    {"select", JOYPAD_BUTTON_SELECT, -1},
    {"start", JOYPAD_BUTTON_START, -1},
    {"l3", JOYPAD_BUTTON_L3, -1},
    {"r3", JOYPAD_BUTTON_R3, -1},
};
