/*
 * Translates between button bits and names through the shared name table, and lists sets of
 * buttons in the order of k_window_order. button_names does the listing, and all_button_names
 * calls it with every bit set.
 */
#include "pad_buttons.h"

#include "scenario/button_names.h"
#include "quorin.h"

namespace pademu_input {

const uint16_t k_window_order[16] = {
    JOYPAD_BUTTON_UP,    JOYPAD_BUTTON_DOWN,   JOYPAD_BUTTON_LEFT,   JOYPAD_BUTTON_RIGHT,
    JOYPAD_BUTTON_CROSS, JOYPAD_BUTTON_CIRCLE, JOYPAD_BUTTON_SQUARE, JOYPAD_BUTTON_TRIANGLE,
    JOYPAD_BUTTON_L1,    JOYPAD_BUTTON_R1,     JOYPAD_BUTTON_L2,     JOYPAD_BUTTON_R2,
    JOYPAD_BUTTON_L3,    JOYPAD_BUTTON_R3,     JOYPAD_BUTTON_SELECT, JOYPAD_BUTTON_START,
};

const char* button_name(uint16_t bit) {
    const pademu::pad_button_name* b = pademu::find_button_bit(bit);
    // An unknown bit gives "?", so callers can append the result without a null test.
    return b != nullptr ? b->name : "?";
}

std::optional<uint16_t> button_by_name(const std::string& name) {
    const pademu::pad_button_name* b = pademu::find_button_name(name.c_str());
    if (b == nullptr) {
        return std::nullopt;
    }
    return b->bit;
}

std::string button_names(uint16_t bits) {
    std::string names;
    // The order follows this table, not the bits' values: cross and up together give "up cross".
    // No bits give "".
    for (uint16_t bit : k_window_order) {
        if ((bits & bit) != 0) {
            names += names.empty() ? "" : " ";
            names += button_name(bit);
        }
    }
    return names;
}

std::string all_button_names() {
    return button_names(0xffff);
}

} // namespace pademu_input
