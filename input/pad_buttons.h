// The pad's sixteen buttons as pademu-input shows and reads them. Their names are the
// scenario language's, from the emulator's one table (scenario/button_names.h); only the order in
// which the keyboard window lists them is pademu-input's own.
#ifndef PADEMU_INPUT_PAD_BUTTONS_H
#define PADEMU_INPUT_PAD_BUTTONS_H

#include <cstdint>
#include <optional>
#include <string>

namespace pademu_input {

// All sixteen by their library bit, in the order the keyboard window lists them.
extern const uint16_t k_window_order[16];

// The name of a single button bit.
const char* button_name(uint16_t bit);
std::optional<uint16_t> button_by_name(const std::string& name);
// The names of the set bits, space-separated, in the window's order.
std::string button_names(uint16_t bits);
// Every name, space-separated (for messages).
std::string all_button_names();

} // namespace pademu_input

#endif
