// The keyboard window's picture: a row for each pad button with the keys that press it,
// lit while the button is held.
#ifndef PADEMU_INPUT_KEYBOARD_VIEW_H
#define PADEMU_INPUT_KEYBOARD_VIEW_H

#include "key_table.h"

#include <SDL.h>

#include <cstdint>
#include <string>

namespace pademu_input {

const int k_view_width = 360;
const int k_view_height = 380;
const Uint32 k_view_background = 0x202428;
const Uint32 k_view_held = 0x2e8b57;
const Uint32 k_view_text = 0xf0f0f0;

// Where the row of button `index` (of k_window_order) lies.
SDL_Rect view_row(int index);

// Draws the whole picture; `heading` is the line above the rows.
void draw_keyboard_view(SDL_Surface* surface, const key_table& keys, uint16_t held,
                        const std::string& heading);

// The window itself.
class keyboard_window {
  public:
    keyboard_window() = default;
    keyboard_window(const keyboard_window&) = delete;
    keyboard_window& operator=(const keyboard_window&) = delete;
    ~keyboard_window();

    bool open(const std::string& title, std::string& error);
    Uint32 id() const;
    // Redraws when `held` changed or `force` is set (after an expose).
    void show(const key_table& keys, uint16_t held, const std::string& heading, bool force);

  private:
    SDL_Window* window_ = nullptr;
    bool shown_ = false;
    uint16_t shown_held_ = 0;
};

} // namespace pademu_input

#endif
