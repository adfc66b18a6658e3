// What pademu-input wants a port of the emulated pad to hold, and the control commands that
// take the emulator from what it holds to that.
#ifndef PADEMU_INPUT_PAD_STATE_H
#define PADEMU_INPUT_PAD_STATE_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pademu_input {

const uint8_t k_stick_centre = 128;

// The sticks in the order of the control language: left x, left y, right x, right y.
enum stick_byte_index { left_x = 0, left_y = 1, right_x = 2, right_y = 3 };
// The pressure bytes of the two buttons that an analog trigger plays.
const int k_pressure_l2 = 10;
const int k_pressure_r2 = 11;
const uint8_t k_full_pressure = 255;

struct pad_state {
    uint16_t pressed = 0; // the library's button bits
    std::array<uint8_t, 4> sticks{{k_stick_centre, k_stick_centre, k_stick_centre, k_stick_centre}};
    // By pressure byte (pad_button_names.h); a pressed button's is 255 unless its source
    // presses it lighter (a trigger's travel, a key with the light modifier).
    std::array<uint8_t, 12> pressure{};
};

bool operator==(const pad_state& a, const pad_state& b);
bool operator!=(const pad_state& a, const pad_state& b);

// Two sources on one port: buttons held by either, the larger pressure, and the sticks of
// whichever is off centre (the first one when both are).
pad_state merge(const pad_state& a, const pad_state& b);

// The commands that change `held` into `wanted`, in order: releases, presses, pressures,
// then sticks (only when `sticks` is set, so that stick motion can wait): the recording
// writer's lines, so a pressure line is sent only where the wanted byte differs from what a
// press or release gives. `held` becomes what the emulator holds after them.
std::vector<std::string> commands_between(pad_state& held, const pad_state& wanted, bool sticks);

} // namespace pademu_input

#endif
