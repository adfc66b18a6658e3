// The one table from SDL's game-controller layout to the pad, and the scaling of its axes.
#ifndef PADEMU_INPUT_CONTROLLER_MAP_H
#define PADEMU_INPUT_CONTROLLER_MAP_H

#include "pad_state.h"

#include <SDL.h>

#include <array>
#include <cstdint>

namespace pademu_input {

// An analog trigger holds L2/R2 from this travel byte on (the travel is the pressure byte).
const uint8_t k_trigger_threshold = 30;

enum class source_kind { button, trigger, stick };

// One control of SDL's layout and where it lands on the pad.
struct control_mapping {
    source_kind kind;
    int sdl;         // SDL_GameControllerButton for buttons, SDL_GameControllerAxis otherwise
    uint16_t button; // button and trigger: the library's button bit
    int stick_byte;  // stick: index in pad_state::sticks; trigger: its pressure byte
    const char* sdl_name;
};

extern const control_mapping k_controller_map[20];

// SDL's axis (-32768 left/up .. 32767 right/down) onto 0 .. 255: both ends exact, 0 -> 128.
uint8_t stick_byte(int16_t axis);
// SDL's trigger (0 at rest .. 32767 fully in) onto 0 .. 255.
uint8_t trigger_byte(int16_t axis);

// A controller as SDL reads it at one moment.
struct controller_reading {
    std::array<bool, SDL_CONTROLLER_BUTTON_MAX> buttons{};
    std::array<int16_t, SDL_CONTROLLER_AXIS_MAX> axes{};
};
controller_reading read_controller(SDL_GameController* controller);

pad_state pad_state_of(const controller_reading& reading);

} // namespace pademu_input

#endif
