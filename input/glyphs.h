// A 5x7 bitmap font for the keyboard window's labels (SDL2 itself draws no text).
#ifndef PADEMU_INPUT_GLYPHS_H
#define PADEMU_INPUT_GLYPHS_H

#include <array>
#include <cstdint>

namespace pademu_input {

const int k_glyph_width = 5;
const int k_glyph_height = 7;

// Rows from the top; bit 4 is the leftmost column. Lower case draws as upper case; a
// character the font lacks draws as '?'.
std::array<uint8_t, k_glyph_height> glyph(char c);

} // namespace pademu_input

#endif
