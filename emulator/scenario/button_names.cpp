/*
 * Ties each button's name to its library bit and pressure byte in one table, which both lookups
 * and the pressure update scan from the top.
 */
#include "scenario/button_names.h"

#include "quorin.h"

#include <cstring>

namespace pademu {

// Too few rows would still compile, leaving null names for strcmp to read.
const pad_button_name k_pad_button_names[k_pad_button_count] = {
    {"right", JOYPAD_BUTTON_RIGHT, 0},
    {"left", JOYPAD_BUTTON_LEFT, 1},
    {"up", JOYPAD_BUTTON_UP, 2},
    {"down", JOYPAD_BUTTON_DOWN, 3},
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

const pad_button_name* find_button_name(const char* name) {
    for (const pad_button_name& b : k_pad_button_names) {
        if (strcmp(name, b.name) == 0) {
            return &b;
        }
    }
    return nullptr;
}

// Compares the whole value, so a mask of two buttons finds nothing.
const pad_button_name* find_button_bit(uint16_t bit) {
    for (const pad_button_name& b : k_pad_button_names) {
        if (b.bit == bit) {
            return &b;
        }
    }
    return nullptr;
}

void press_pressures(uint16_t before, uint16_t after, std::array<uint8_t, 12>& pressure) {
    // Going from cross to cross and square leaves only square's bit: pressure[7] becomes 255,
    // while pressure[6] keeps a value set by hand.
    const uint16_t changed = static_cast<uint16_t>(before ^ after);
    for (const pad_button_name& b : k_pad_button_names) {
        // Skips select, start, l3 and r3, whose -1 would index far outside the array.
        if (b.pressure >= 0 && (changed & b.bit) != 0) {
            pressure[static_cast<size_t>(b.pressure)] = (after & b.bit) != 0 ? 255 : 0;
        }
    }
}

} // namespace pademu
