#include "pad_buttons.h"

#include "quorin.h"

namespace pademu_input {

const pad_button k_pad_buttons[16] = {
    {"up", JOYPAD_BUTTON_UP},         {"down", JOYPAD_BUTTON_DOWN},
    {"left", JOYPAD_BUTTON_LEFT},     {"right", JOYPAD_BUTTON_RIGHT},
    {"cross", JOYPAD_BUTTON_CROSS},   {"circle", JOYPAD_BUTTON_CIRCLE},
    {"square", JOYPAD_BUTTON_SQUARE}, {"triangle", JOYPAD_BUTTON_TRIANGLE},
    {"l1", JOYPAD_BUTTON_L1},         {"r1", JOYPAD_BUTTON_R1},
    {"l2", JOYPAD_BUTTON_L2},         {"r2", JOYPAD_BUTTON_R2},
    {"l3", JOYPAD_BUTTON_L3},         {"r3", JOYPAD_BUTTON_R3},
    {"select", JOYPAD_BUTTON_SELECT}, {"start", JOYPAD_BUTTON_START},
};

std::optional<uint16_t> button_by_name(const std::string& name) {
    for (const pad_button& b : k_pad_buttons) {
        if (name == b.name) {
            return b.bit;
        }
    }
    return std::nullopt;
}

std::string button_names(uint16_t bits) {
    std::string names;
    for (const pad_button& b : k_pad_buttons) {
        if ((bits & b.bit) != 0) {
            names += names.empty() ? "" : " ";
            names += b.name;
        }
    }
    return names;
}

std::string all_button_names() {
    return button_names(0xffff);
}

} // namespace pademu_input
