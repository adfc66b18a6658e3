// The keyboard window's picture: the pad as the viewer draws it (pad_layout.h), each button
// with the key that plays it, lit while held; the sticks where they stand, with their
// direction keys around them; a bar for each pressure byte; the port, and whether the
// emulator's program is there.
#ifndef PADEMU_INPUT_KEYBOARD_VIEW_H
#define PADEMU_INPUT_KEYBOARD_VIEW_H

#include "key_table.h"
#include "pad_layout.h"

#include <SDL.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace pademu_input {

// What the picture shows.
struct pad_picture_state {
    int port = 0;
    bool connected = true; // the emulator's channel is open
    bool pad_in = true;    // a pad sits in the port
    uint16_t pressed = 0;
    std::array<uint8_t, 4> sticks{{128, 128, 128, 128}}; // left x, left y, right x, right y
    std::array<uint8_t, 12> pressure{};                  // by pressure byte
};
bool operator==(const pad_picture_state& a, const pad_picture_state& b);

// Draws the whole picture onto a k_view_width x k_view_height surface.
void draw_pad_picture(SDL_Surface* surface, const key_table& keys, const pad_picture_state& s);

// The window itself.
class keyboard_window {
  public:
    keyboard_window() = default;
    keyboard_window(const keyboard_window&) = delete;
    keyboard_window& operator=(const keyboard_window&) = delete;
    ~keyboard_window();

    bool open(const std::string& title, std::string& error);
    Uint32 id() const;
    // The X connection's descriptor, to sleep on; none under another video driver.
    std::optional<int> connection() const { return connection_; }
    // Redraws when the state changed or `force` is set (after an expose).
    void show(const key_table& keys, const pad_picture_state& s, bool force);

  private:
    SDL_Window* window_ = nullptr;
    std::optional<int> connection_;
    std::optional<pad_picture_state> shown_;
};

} // namespace pademu_input

#endif
