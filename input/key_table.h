// Which keys of the keyboard window press which pad buttons.
#ifndef PADEMU_INPUT_KEY_TABLE_H
#define PADEMU_INPUT_KEY_TABLE_H

#include "pad_state.h"

#include <SDL.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace pademu_input {

struct key_binding {
    SDL_Keycode key;
    uint16_t button; // the library's button bit
};
using key_table = std::vector<key_binding>;

// The table used without --keys, in the file format below.
extern const char k_default_key_table[];

// One binding a line: a button name, then an SDL key name (which may hold spaces, as in
// "Left Shift"); case does not matter. '#' starts a comment. A key may press one button; a
// button may have several keys. On a bad line, returns false with "NAME:LINE: what".
bool parse_key_table(const std::string& text, const std::string& name, key_table& out,
                     std::string& error);
bool load_key_table(const std::string& path, key_table& out, std::string& error);

// The pad state of the keys held: their buttons, at full pressure.
pad_state keys_state(const key_table& table, const std::set<SDL_Keycode>& held);

} // namespace pademu_input

#endif
