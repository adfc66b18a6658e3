#include "buttons.h"

#include "quorin.h"

namespace {

const uint16_t k_shown_order[k_button_count] = {
    JOYPAD_BUTTON_UP,       JOYPAD_BUTTON_RIGHT,  JOYPAD_BUTTON_DOWN,  JOYPAD_BUTTON_LEFT,
    JOYPAD_BUTTON_TRIANGLE, JOYPAD_BUTTON_CIRCLE, JOYPAD_BUTTON_CROSS, JOYPAD_BUTTON_SQUARE,
    JOYPAD_BUTTON_L1,       JOYPAD_BUTTON_R1,     JOYPAD_BUTTON_L2,    JOYPAD_BUTTON_R2,
    JOYPAD_BUTTON_SELECT,   JOYPAD_BUTTON_START,  JOYPAD_BUTTON_L3,    JOYPAD_BUTTON_R3,
};

} // namespace

const pademu::pad_button_name& shown_button(int i) {
    // Every bit of the order is in the table, one button each.
    return *pademu::find_button_bit(k_shown_order[i]);
}
