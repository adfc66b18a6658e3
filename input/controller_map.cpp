/*
 * Turns one reading of an SDL controller into a pad state. read_controller() copies the button and
 * axis values SDL holds, then pad_state_of() walks k_controller_map over that copy, scaling sticks
 * with stick_byte() and triggers with trigger_byte(). The second step asks nothing of SDL, so its
 * result depends on the reading and the table alone.
 */
#include "controller_map.h"

#include "scenario/button_names.h"
#include "quorin.h"

namespace pademu_input {

// SDL names the face buttons by place (south A, east B, west X, north Y), as the pad's
// cross, circle, square and triangle sit. Its axes are negative to the left and up, as the
// pad's bytes are low there (0 left/up, 255 right/down), so no axis is turned round.
const control_mapping k_controller_map[20] = {
    {source_kind::button, SDL_CONTROLLER_BUTTON_A, JOYPAD_BUTTON_CROSS, 0, "a (south)"},
    {source_kind::button, SDL_CONTROLLER_BUTTON_B, JOYPAD_BUTTON_CIRCLE, 0, "b (east)"},
    {source_kind::button, SDL_CONTROLLER_BUTTON_X, JOYPAD_BUTTON_SQUARE, 0, "x (west)"},
    {source_kind::button, SDL_CONTROLLER_BUTTON_Y, JOYPAD_BUTTON_TRIANGLE, 0, "y (north)"},
    {source_kind::button, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, JOYPAD_BUTTON_L1, 0, "leftshoulder"},
    {source_kind::button, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, JOYPAD_BUTTON_R1, 0,
     "rightshoulder"},
    {source_kind::button, SDL_CONTROLLER_BUTTON_BACK, JOYPAD_BUTTON_SELECT, 0, "back"},
    {source_kind::button, SDL_CONTROLLER_BUTTON_START, JOYPAD_BUTTON_START, 0, "start"},
    {source_kind::button, SDL_CONTROLLER_BUTTON_LEFTSTICK, JOYPAD_BUTTON_L3, 0, "leftstick"},
    {source_kind::button, SDL_CONTROLLER_BUTTON_RIGHTSTICK, JOYPAD_BUTTON_R3, 0, "rightstick"},
    {source_kind::button, SDL_CONTROLLER_BUTTON_DPAD_UP, JOYPAD_BUTTON_UP, 0, "dpup"},
    {source_kind::button, SDL_CONTROLLER_BUTTON_DPAD_DOWN, JOYPAD_BUTTON_DOWN, 0, "dpdown"},
    {source_kind::button, SDL_CONTROLLER_BUTTON_DPAD_LEFT, JOYPAD_BUTTON_LEFT, 0, "dpleft"},
    {source_kind::button, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, JOYPAD_BUTTON_RIGHT, 0, "dpright"},
    {source_kind::trigger, SDL_CONTROLLER_AXIS_TRIGGERLEFT, JOYPAD_BUTTON_L2, k_pressure_l2,
     "lefttrigger"},
    {source_kind::trigger, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, JOYPAD_BUTTON_R2, k_pressure_r2,
     "righttrigger"},
    {source_kind::stick, SDL_CONTROLLER_AXIS_LEFTX, 0, left_x, "leftx"},
    {source_kind::stick, SDL_CONTROLLER_AXIS_LEFTY, 0, left_y, "lefty"},
    {source_kind::stick, SDL_CONTROLLER_AXIS_RIGHTX, 0, right_x, "rightx"},
    {source_kind::stick, SDL_CONTROLLER_AXIS_RIGHTY, 0, right_y, "righty"},
};

uint8_t stick_byte(int16_t axis) {
    // The two halves differ in length (128 steps down, 127 up), so each has its own scale.
    const int v = axis;
    // Division truncates toward zero, so axis values from -255 to 258 all give the centre.
    // Halfway, 16384 gives 128 + 63 = 191 and -16384 gives 128 - 64 = 64.
    return static_cast<uint8_t>(v >= 0 ? k_stick_centre + v * 127 / 32767
                                       : k_stick_centre + v * 128 / 32768);
}

uint8_t trigger_byte(int16_t axis) {
    // A negative value must not reach the cast: -16384 would scale to -127 and wrap to 129, a
    // half-pulled trigger.
    const int v = axis < 0 ? 0 : axis;
    // Rounds down, so only 32767 itself gives 255; 32766 gives 254.
    return static_cast<uint8_t>(v * 255 / 32767);
}

controller_reading read_controller(SDL_GameController* controller) {
    controller_reading r;
    // The arrays are indexed by SDL's own enum values, the same numbers the table keeps in its sdl
    // field.
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) {
        r.buttons[b] =
            SDL_GameControllerGetButton(controller, static_cast<SDL_GameControllerButton>(b)) != 0;
    }
    for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a) {
        r.axes[a] = SDL_GameControllerGetAxis(controller, static_cast<SDL_GameControllerAxis>(a));
    }
    return r;
}

pad_state pad_state_of(const controller_reading& reading) {
    pad_state s;
    for (const control_mapping& m : k_controller_map) {
        switch (m.kind) {
        case source_kind::button:
            if (reading.buttons[m.sdl]) {
                s.pressed = static_cast<uint16_t>(s.pressed | m.button);
                if (const pademu::pad_button_name* b = pademu::find_button_bit(m.button)) {
                    // A plain button has no travel to measure, so one with a pressure byte reports
                    // full pressure while held. A negative index marks a button without such a
                    // byte.
                    if (b->pressure >= 0) {
                        s.pressure[b->pressure] = k_full_pressure;
                    }
                }
            }
            break;
        case source_kind::trigger: {
            const uint8_t travel = trigger_byte(reading.axes[m.sdl]);
            // The pressure is stored even below the threshold, so a light pull shows as pressure
            // without the button bit. The bit comes on at axis value 3855, which scales to 30;
            // 3854 still gives 29.
            s.pressure[m.stick_byte] = travel;
            if (travel >= k_trigger_threshold) {
                s.pressed = static_cast<uint16_t>(s.pressed | m.button);
            }
            break;
        }
        case source_kind::stick:
            // No dead zone is applied here: a stick resting at 1000 reads as 131, not 128.
            s.sticks[m.stick_byte] = stick_byte(reading.axes[m.sdl]);
            break;
        }
    }
    return s;
}

} // namespace pademu_input
