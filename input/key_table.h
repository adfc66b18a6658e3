// Which keys of the keyboard window play which parts of the pad: buttons, the two sticks'
// directions, and the light modifier.
#ifndef PADEMU_INPUT_KEY_TABLE_H
#define PADEMU_INPUT_KEY_TABLE_H

#include "pad_state.h"

#include <SDL.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace pademu_input {

// While the light modifier is held, the buttons the keys hold read this pressure and the
// stick keys move their stick this far from the centre (of 128).
const uint8_t k_light_pressure = 64;
const int k_partial_deflection = 64;

enum class key_action { button, stick, light };

struct key_binding {
    SDL_Keycode key;
    key_action action = key_action::button;
    uint16_t button = 0; // button: the library's button bit
    int stick = 0;       // stick: 0 left, 1 right
    int dx = 0;          // stick: the direction, -1 (left, up), 0 or 1 (right, down) each
    int dy = 0;
};
using key_table = std::vector<key_binding>;

// A stick direction as the key table names it: "up", "down-left", ...
struct stick_direction {
    const char* name;
    int dx;
    int dy;
};
extern const stick_direction k_stick_directions[8];
// The key table's word for a stick ("lstick", "rstick").
extern const char* const k_stick_words[2];

// The table used without --keys, in the file format below.
extern const char k_default_key_table[];

// One binding a line: what the key plays, then an SDL key name (which may hold spaces, as in
// "Left Shift"); case does not matter. What it plays is a button name, a stick direction
// ("lstick-up", "rstick-down-left": eight directions each) or "light". '#' starts a comment.
// A key plays one thing; a thing may have several keys. On a bad line, returns false with
// "NAME:LINE: what".
bool parse_key_table(const std::string& text, const std::string& name, key_table& out,
                     std::string& error);
bool load_key_table(const std::string& path, key_table& out, std::string& error);

// The pad state of the keys held: their buttons at full pressure (light with the modifier),
// and each stick moved by its direction keys added up (two keys give a diagonal), all the
// way or, with the modifier, part of the way.
pad_state keys_state(const key_table& table, const std::set<SDL_Keycode>& held);

// What a binding plays, in the table's words ("cross", "lstick-up-left", "light").
std::string action_name(const key_binding& b);

} // namespace pademu_input

#endif
