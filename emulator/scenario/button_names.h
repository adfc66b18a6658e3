// The pad's sixteen buttons by their names in the scenario and control language: one table
// for the emulator, its recordings and pademu-input, none of which needs the others' objects.
#ifndef PADEMU_PAD_BUTTON_NAMES_H
#define PADEMU_PAD_BUTTON_NAMES_H

#include <array>
#include <cstdint>

namespace pademu {

struct pad_button_name {
    const char* name;
    uint16_t bit; // the library's button bit (JOYPAD_BUTTON_*)
    int pressure; // index of its pressure byte, -1 if it has none
};

const int k_pad_button_count = 16;
// In the order of the twelve pressure bytes, then the buttons without one.
extern const pad_button_name k_pad_button_names[k_pad_button_count];

// The entry of a name or of a single bit; nullptr when there is none.
const pad_button_name* find_button_name(const char* name);
const pad_button_name* find_button_bit(uint16_t bit);

// The pressure bytes after the held buttons go from `before` to `after`: a pressure-sensitive
// button that is pressed reads full (255), one that is let go 0, and the rest keep theirs.
// The one rule of press, release and buttons, for the emulator and for the recordings.
void press_pressures(uint16_t before, uint16_t after, std::array<uint8_t, 12>& pressure);

} // namespace pademu

#endif
