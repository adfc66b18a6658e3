// The pad's sixteen buttons by their names in the emulator's control language.
#ifndef PADEMU_INPUT_PAD_BUTTONS_H
#define PADEMU_INPUT_PAD_BUTTONS_H

#include <cstdint>
#include <optional>
#include <string>

namespace pademu_input {

struct pad_button {
    const char* name;
    uint16_t bit; // the library's button bit
};

// All sixteen, in the order the keyboard window lists them.
extern const pad_button k_pad_buttons[16];

std::optional<uint16_t> button_by_name(const std::string& name);
// The names of the set bits, space-separated, in table order.
std::string button_names(uint16_t bits);
// Every name, space-separated (for messages).
std::string all_button_names();

} // namespace pademu_input

#endif
